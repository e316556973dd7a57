// The command table: each of the page's seventeen commands with its arguments, how it runs
// and its body.
#include <algorithm>

#include "internal.hpp"

namespace varnok::app::commands {

namespace {

constexpr std::array<Command, 17> COMMANDS = {{
    {"status", {}, Kind::locked, status},
    {"preflight", {}, Kind::locked, preflight},
    {"update", {}, Kind::long_op, update},
    {"play", {}, Kind::long_op, play},
    {"repair", {}, Kind::long_op, repair},
    {"set_uo_dir", {"path"}, Kind::locked, set_uo_dir},
    {"set_account", {"name"}, Kind::locked, set_account},
    {"set_dil", {"dil"}, Kind::locked, set_dil},
    {"open_profile", {}, Kind::locked, open_profile},
    {"disari_ac", {"url"}, Kind::at_once, disari_ac},
    {"duyurular", {"site", "dil"}, Kind::task, duyurular},
    {"sunucu_durumu", {"site", "dil"}, Kind::task, sunucu_durumu},
    {"phone_start", {}, Kind::locked_idle, phone_start},
    {"phone_status", {}, Kind::at_once, phone_status},
    {"phone_stop", {}, Kind::at_once, phone_stop},
    {"launcher_update_check", {}, Kind::task, launcher_update_check},
    {"launcher_update_apply", {}, Kind::task, launcher_update_apply},
}};

}  // namespace

const Command* find_command(std::string_view name) {
  auto it = std::ranges::find(COMMANDS, name, &Command::name);
  return it == COMMANDS.end() ? nullptr : &*it;
}

}  // namespace varnok::app::commands
