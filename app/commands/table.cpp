// The command table: each of the page's seventeen commands with its arguments, how it runs
// and its body.
#include <algorithm>

#include "internal.hpp"

namespace varnok::app::commands {

namespace {

using Keys = std::array<std::string_view, 2>;

// The rows, one maker for each kind: a body has what its kind gives it, and only the kinds
// that hold the launcher give a turn.
constexpr Command at_once(std::string_view name, Keys keys, Body body) {
  return {name, keys, Kind::at_once, body, nullptr, {}};
}
constexpr Command task(std::string_view name, Keys keys, Body body) {
  return {name, keys, Kind::task, body, nullptr, {}};
}
constexpr Command locked(std::string_view name, Keys keys, HeldBody body) {
  return {name, keys, Kind::locked, nullptr, body, {}};
}
constexpr Command locked_idle(std::string_view name, Keys keys, HeldBody body,
                              std::string_view refusal) {
  return {name, keys, Kind::locked_idle, nullptr, body, refusal};
}
constexpr Command long_op(std::string_view name, Keys keys, HeldBody body) {
  return {name, keys, Kind::long_op, nullptr, body, {}};
}

constexpr std::array<Command, 17> COMMANDS = {{
    locked("status", {}, status),
    locked("preflight", {}, preflight),
    long_op("update", {}, update),
    long_op("play", {}, play),
    long_op("repair", {}, repair),
    locked("set_uo_dir", {"path"}, set_uo_dir),
    locked("set_account", {"name"}, set_account),
    locked("set_dil", {"dil"}, set_dil),
    locked("open_profile", {}, open_profile),
    at_once("disari_ac", {"url"}, disari_ac),
    task("duyurular", {"site", "dil"}, duyurular),
    task("sunucu_durumu", {"site", "dil"}, sunucu_durumu),
    // "busy": the phone server's error key while a long operation runs.
    locked_idle("phone_start", {}, phone_start, "busy"),
    at_once("phone_status", {}, phone_status),
    at_once("phone_stop", {}, phone_stop),
    task("launcher_update_check", {}, launcher_update_check),
    task("launcher_update_apply", {}, launcher_update_apply),
}};

}  // namespace

const Command* find_command(std::string_view name) {
  auto it = std::ranges::find(COMMANDS, name, &Command::name);
  return it == COMMANDS.end() ? nullptr : &*it;
}

}  // namespace varnok::app::commands
