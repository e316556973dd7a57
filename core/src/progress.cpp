#include "varnok/progress.hpp"

#include <nlohmann/json.hpp>

namespace varnok {

std::string Progress::to_json() const {
  nlohmann::ordered_json j;
  j["phase"] = phase ? phase : "";
  j["label"] = label;
  j["done"] = done;
  j["total"] = total;
  // Labels come from manifests; bytes that are not UTF-8 become U+FFFD instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace varnok
