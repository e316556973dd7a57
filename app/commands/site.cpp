// The website commands: the shard's announcements and its server status.
#include "varnok/site/site.hpp"

#include <nlohmann/json.hpp>

#include "internal.hpp"
#include "varnok/base/json_write.hpp"

namespace varnok::app::commands {

using json::compact;
using nlohmann::ordered_json;

Answer duyurular(const Call& c) {
  // Made an array from the start, so that no announcements give an empty list and not null.
  ordered_json list = ordered_json::array();
  for (const auto& d : site::duyurular(c.args[0], c.args[1])) list.push_back(d);
  return ok(compact(list));
}

Answer sunucu_durumu(const Call& c) {
  auto durum = site::sunucu_durumu(c.args[0], c.args[1]);
  // A missing status is a successful answer of null, not a refusal, so the page gets no error
  // text.
  if (!durum) return null_answer();
  ordered_json j = *durum;
  return ok(compact(j));
}

}  // namespace varnok::app::commands
