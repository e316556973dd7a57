// Any bytes: the manifest reader either returns a value or a positioned message, never crashes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "varnok/update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = varnok::Manifest::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m && m.error().message().empty()) std::abort();
  return 0;
}
