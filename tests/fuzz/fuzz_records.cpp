// Any bytes as config.json and state.json: loading never fails, and what was read saves and
// reads back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "varnok/base/json.hpp"
#include "varnok/update/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto c = varnok::json::from_bytes<varnok::Config>(text)) {
    auto again = varnok::json::from_bytes<varnok::Config>(c->to_json());
    if (!again || *again != *c) std::abort();
  }
  if (auto s = varnok::json::from_bytes<varnok::State>(text)) {
    auto again = varnok::json::from_bytes<varnok::State>(s->to_json());
    if (!again || *again != *s) std::abort();
  }
  return 0;
}
