// The launcher's own update.
#include "self_update.hpp"

#include "varnok/build_config.hpp"

namespace varnok::self_update {

Settings default_settings(std::vector<std::string> args) {
  Settings s;
  s.endpoint = std::string("https://") + UPDATE_HOST + "/launcher/latest.json";
  s.public_key = UPDATER_PUBKEY;
  s.version = APP_VERSION;
  s.args = std::move(args);
  return s;
}

std::string LauncherUpdate::to_json() const { return "null"; }

Result<std::optional<LauncherUpdate>> check(const Settings&) {
  return fail("güncelleyici henüz yok");
}

Result<bool> apply(const Settings&, const ApplyEvents&) { return fail("güncelleyici henüz yok"); }

}  // namespace varnok::self_update
