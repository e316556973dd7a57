#include "varnok/base/progress.hpp"

#include <nlohmann/json.hpp>

#include "varnok/base/json_write.hpp"

namespace varnok {

std::string Progress::to_json() const {
  nlohmann::ordered_json j;
  j["phase"] = phase ? phase : "";
  j["label"] = label;
  j["done"] = done;
  j["total"] = total;
  // Labels come from manifests; bytes that are not UTF-8 become U+FFFD instead of throwing.
  return json::compact(j);
}

}  // namespace varnok
