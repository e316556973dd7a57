// The command dispatcher and the bodies of the page's commands.
#include "commands.hpp"

#include <algorithm>
#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "reporter.hpp"
#include "varnok/build_config.hpp"
#include "varnok/json_write.hpp"
#include "varnok/launch.hpp"
#include "varnok/site.hpp"
#include "varnok/text.hpp"
#include "varnok/verify.hpp"

namespace varnok::app {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Called with `m_` held. Moves the turn on by one, then past each number that was given up in
// advance, so the queue never stops at a caller that will not come. With `serving_` at 3 and 4 and
// 5 abandoned, it erases 4, erases 5 and ends at 6.
void FairMutex::advance() {
  ++serving_;
  for (auto it = std::find(abandoned_.begin(), abandoned_.end(), serving_); it != abandoned_.end();
       it = std::find(abandoned_.begin(), abandoned_.end(), serving_)) {
    abandoned_.erase(it);
    ++serving_;
  }
}

// Hands out numbers 0, 1, 2 and so on. It holds `m_` only for the increment and does not wait for
// the turn, so the main thread can queue a command without blocking behind a long one.
FairMutex::Ticket FairMutex::take() {
  std::lock_guard lk(m_);
  return next_++;
}

// Sleeps until the number served is this ticket. Mutual exclusion comes from that number alone:
// `m_` is released on return, and the holder keeps its turn until `unlock` or a later `advance`
// changes `serving_`.
void FairMutex::lock(Ticket ticket) {
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
  {
    std::lock_guard lk(m_);
    advance();
  }
  // Wakes every waiter, because each waits for a different number; waking just one could pick a
  // thread whose turn it is not, and the right one would sleep on.
  cv_.notify_all();
}

// A ticket whose turn is still ahead is only recorded, and `advance` drops it when the count gets
// there. If its turn has already come, no `unlock` will follow for it, so the queue must be moved
// on here and the waiters woken.
void FairMutex::abandon(Ticket ticket) {
  {
    std::lock_guard lk(m_);
    if (serving_ != ticket) {
      abandoned_.push_back(ticket);
      return;
    }
    advance();
  }
  cv_.notify_all();
}

std::string e(const Error& error) {
  return error.message();
}

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

namespace {

const char* const BUSY_TEXT = "Zaten bir işlem sürüyor";
const char* const NO_FOLDER_TEXT = "Ultima Online Classic Client klasörü seçilmedi";

using json::compact;

Answer ok(std::string json_text) {
  return {true, std::move(json_text)};
}
Answer refused(std::string text) {
  return {false, std::move(text)};
}
Answer null_answer() {
  return ok("null");
}

// Holds the launcher from a ticket's turn until the end of the scope.
class Held {
 public:
  // Blocks the calling thread until the ticket is served, so it belongs in task bodies and not on
  // the main thread. The ticket is spent here: the destructor passes the turn on, also on an early
  // return or an exception.
  Held(FairMutex& m, FairMutex::Ticket t) : m_(m) { m_.lock(t); }
  ~Held() { m_.unlock(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  FairMutex& m_;
};

// Clears the busy flag at the end of the scope (declared before `Held`, so after its release).
class ClearBusy {
 public:
  explicit ClearBusy(std::atomic<bool>& flag) : flag_(flag) {}
  ~ClearBusy() { flag_.store(false); }
  ClearBusy(const ClearBusy&) = delete;
  ClearBusy& operator=(const ClearBusy&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// How a JSON value that should have been a string is described in the argument error.
std::string type_text(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

struct Command {
  std::string_view name;
  std::array<std::string_view, 2> keys;  // the page arguments, all strings; empty: unused
};

// `dispatch` looks the name up here first, then picks the body by comparing names. Its last branch
// takes whatever is left as `open_profile`, so a new row needs a branch of its own before that
// one.
constexpr std::array<Command, 17> COMMANDS = {{
    {"status", {}},
    {"preflight", {}},
    {"update", {}},
    {"play", {}},
    {"repair", {}},
    {"set_uo_dir", {"path"}},
    {"set_account", {"name"}},
    {"set_dil", {"dil"}},
    {"open_profile", {}},
    {"disari_ac", {"url"}},
    {"duyurular", {"site", "dil"}},
    {"sunucu_durumu", {"site", "dil"}},
    {"phone_start", {}},
    {"phone_status", {}},
    {"phone_stop", {}},
    {"launcher_update_check", {}},
    {"launcher_update_apply", {}},
}};

}  // namespace

// The string arguments of one call, read before anything runs.
struct Dispatcher::Args {
  std::array<std::string, 2> values;
  const std::string& operator[](std::size_t i) const { return values[i]; }

  // The values of cmd's keys, or the invalid-argument text naming the command and the key.
  static std::expected<Args, std::string> read(const Command& cmd, std::string_view args_json) {
    Args out;
    // A command without keys ignores its argument text entirely, so even malformed JSON does not
    // refuse it.
    if (cmd.keys[0].empty()) return out;
    // Parsing with exceptions turned off yields a discarded value for malformed text. That is not
    // an object, so it is refused in the loop like any other non-object.
    nlohmann::json parsed = nlohmann::json::parse(args_json, nullptr, false);
    for (std::size_t i = 0; i < cmd.keys.size() && !cmd.keys[i].empty(); ++i) {
      const std::string key(cmd.keys[i]);
      const std::string lead =
          "invalid args `" + key + "` for command `" + std::string(cmd.name) + "`: ";
      if (!parsed.is_object()) return std::unexpected(lead + "the arguments are not an object");
      auto it = parsed.find(key);
      if (it == parsed.end()) return std::unexpected(lead + "missing required key " + key);
      // For `set_uo_dir` called with {"path": 5} the text is "invalid args `path` for command
      // `set_uo_dir`: invalid type: integer `5`, expected a string". The first bad key ends the
      // reading; keys the command does not know are ignored.
      if (!it->is_string())
        return std::unexpected(lead + "invalid type: " + type_text(*it) + ", expected a string");
      out.values[i] = it->get<std::string>();
    }
    return out;
  }
};

Dispatcher::Dispatcher(App& app, Host& host, self_update::Settings updater, Platform platform)
    : app_(app), host_(host), updater_(std::move(updater)), platform_(std::move(platform)) {
  launch::set_reap_clients(true);
}

// Runs `body` on a detached thread and posts its answer to the main thread. `on_cancel` is for the
// case where the thread cannot be started: `body` then never runs, so whatever was reserved for
// it, a ticket or the busy flag, must be given back here.
void Dispatcher::task(Reply reply, std::function<Answer()> body, std::function<void()> on_cancel) {
  // Shared between the thread and this function, so that the reply is still at hand for the
  // refusal when starting the thread throws.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  try {
    std::thread([this, shared_reply, body = std::move(body)]() mutable {
      Answer answer;
      try {
        // An exception leaving a thread function would end the process, so whatever the body
        // throws becomes a refused answer instead.
        answer = body();
      } catch (const std::exception& ex) {
        answer = refused(ex.what());
      } catch (...) {
        answer = refused("beklenmeyen hata");
      }
      // Destroys the body and its captures on this thread, before the answer is handed over.
      body = nullptr;
      Reply r = std::move(*shared_reply);
      host_.post(
          [r = std::move(r), answer = std::move(answer)]() mutable { r(std::move(answer)); });
    }).detach();
  } catch (const std::system_error& ex) {
    if (on_cancel) on_cancel();
    (*shared_reply)(refused(ex.code().message()));
  }
}

// Runs on the main thread and sorts the calls into groups: those answered at once, tasks without
// the launcher, long operations under the busy flag, and short commands under the launcher.
// Tickets are taken here rather than in the tasks, which makes the queue follow the order of the
// calls.
bool Dispatcher::dispatch(std::string_view name, std::string_view args_json, Reply reply) {
  auto cmd = std::find_if(COMMANDS.begin(), COMMANDS.end(),
                          [&](const Command& c) { return c.name == name; });
  if (cmd == COMMANDS.end()) return false;
  auto args = Args::read(*cmd, args_json);
  if (!args) {
    reply(refused(std::move(args.error())));
    return true;
  }
  FairMutex& lock = app_.launcher;
  // Builds the `on_cancel` of a task that has reserved nothing but a ticket. Without it, a thread
  // that failed to start would leave its number in the queue and block every later command.
  auto abandon = [&lock](FairMutex::Ticket t) { return [&lock, t] { lock.abandon(t); }; };
  // An answer decided here for a task command still arrives through the main loop.
  auto later = [this, &reply](Answer a) {
    // Moves the caller's `reply` away, so `dispatch` must return right after using it.
    host_.post([r = std::move(reply), a = std::move(a)]() mutable { r(std::move(a)); });
  };

  // At once, on this thread, without the launcher.
  if (name == "disari_ac") {
    const std::string& url = (*args)[0];
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
      reply(refused("desteklenmeyen adres: " + url));
    } else if (auto r = open_detached(platform_.opener, url); !r) {
      reply(refused(e(r.error())));
    } else {
      reply(null_answer());
    }
    return true;
  }
  if (name == "phone_status") {
    std::optional<phone::PhoneProgress> progress;
    {
      std::lock_guard lk(app_.phone_mutex);
      // Copies the progress out under the lock; the JSON is built after its release. With no
      // server in the slot the answer is null.
      if (app_.phone_slot) progress = app_.phone_slot->progress();
    }
    if (!progress) {
      reply(null_answer());
    } else {
      ordered_json j = *progress;
      reply(ok(compact(j)));
    }
    return true;
  }
  if (name == "phone_stop") {
    std::optional<phone::PhoneServer> old;
    {
      std::lock_guard lk(app_.phone_mutex);
      // Swapping with an empty optional clears the slot in one step. When nothing was running,
      // `old` stays empty and the answer is still null, so stopping twice does no harm.
      old.swap(app_.phone_slot);
    }
    old.reset();  // stops it, outside the slot's lock
    reply(null_answer());
    return true;
  }

  // Tasks that need neither the launcher nor the busy flag.
  if (name == "duyurular" || name == "sunucu_durumu") {
    const bool news = name == "duyurular";
    // Both strings are copied into the task, because `args` is gone once `dispatch` returns.
    task(
        std::move(reply),
        [news, site = (*args)[0], dil = (*args)[1]] {
          if (news) {
            ordered_json list = ordered_json::array();
            for (const auto& d : site::duyurular(site, dil)) list.push_back(d);
            return ok(compact(list));
          }
          auto durum = site::sunucu_durumu(site, dil);
          if (!durum) return null_answer();
          ordered_json j = *durum;
          return ok(compact(j));
        },
        nullptr);
    return true;
  }
  if (name == "launcher_update_check") {
    task(
        std::move(reply),
        [this] {
          auto r = platform_.update_check(updater_);
          if (!r) return refused(e(r.error()));
          // A check that succeeds but holds no value answers null, which keeps it distinct from a
          // failed check, which is refused.
          return *r ? ok(r->value().to_json()) : null_answer();
        },
        nullptr);
    return true;
  }
  if (name == "launcher_update_apply") {
    task(
        std::move(reply), [this] { return launcher_update_apply(); }, nullptr);
    return true;
  }

  // Long operations: the busy flag is set before the launcher is waited for.
  if (name == "update" || name == "play" || name == "repair") {
    // `exchange` tests and sets in one step, so of two competing calls just one sees false. The
    // self-updater claims the same flag from its task thread, so a separate load and store could
    // let both through.
    if (app_.busy_flag.exchange(true)) {
      later(refused(BUSY_TEXT));
      return true;
    }
    // Taken only after the flag is won, so a refused call leaves no number behind in the queue.
    const auto t = lock.take();
    task(
        std::move(reply), [this, op = std::string(name), t] { return long_op(op, t); },
        [this, &lock, t] {
          // `long_op` never ran, so neither its `Held` nor its `ClearBusy` will do this. A flag
          // left set would refuse every later long operation.
          lock.abandon(t);
          app_.busy_flag.store(false);
        });
    return true;
  }
  if (name == "phone_start") {
    // Read once: an update that begins while this waits for the launcher does not stop it.
    if (app_.busy_flag.load()) {
      later(refused("busy"));
      return true;
    }
    const auto t = lock.take();
    task(
        std::move(reply), [this, t] { return phone_start(t); }, abandon(t));
    return true;
  }

  // Short commands under the launcher, answered in the order of their calls.
  const auto t = lock.take();
  std::function<Answer()> body;
  if (name == "status") {
    body = [this, t] { return status(t); };
  } else if (name == "preflight") {
    body = [this, t] { return preflight(t); };
  } else if (name == "set_uo_dir") {
    body = [this, t, path = (*args)[0]] {
      Result<verify::UoCheck> check;
      {
        Held held(app_.launcher, t);
        check = app_.launcher_value.set_uo_dir(fs::path(path), nullptr);
      }
      if (!check) return refused(e(check.error()));
      // The plain `json` type sorts its keys, unlike `ordered_json`, so the answer's key order
      // does not depend on the order written here.
      nlohmann::json j{{"missing", check->missing},
                       {"ok", check->ok},
                       {"summary", check->summary()},
                       {"warnings", check->warnings}};
      return ok(compact(j));
    };
  } else if (name == "set_account" || name == "set_dil") {
    const bool account = name == "set_account";
    std::string value = (*args)[0];
    // Exactly "en" stays; every other language, case or blank is Turkish.
    if (!account && value != "en") value = "tr";
    body = [this, t, account, value = std::move(value)] {
      Result<void> saved;
      {
        Held held(app_.launcher, t);
        Launcher& l = app_.launcher_value;
        if (account) {
          // Blanks around the name are dropped, and a name of blanks alone removes the stored
          // account instead of saving an empty one.
          std::string name = trim_space(value);
          if (name.empty())
            l.config.account.reset();
          else
            l.config.account = std::move(name);
        } else {
          l.config.dil = value;
        }
        // Saved while the launcher is still held, so a second change cannot slip in between this
        // change and its write to the file.
        saved = l.config.save(l.layout.config());
      }
      return saved ? null_answer() : refused(e(saved.error()));
    };
  } else {  // open_profile
    body = [this, t] {
      Result<void> opened;
      {
        Held held(app_.launcher, t);
        opened = open_detached(platform_.opener, app_.launcher_value.layout.root.native());
      }
      return opened ? null_answer() : refused(e(opened.error()));
    };
  }
  task(std::move(reply), std::move(body), abandon(t));
  return true;
}

// Each `return` builds its answer before the locals are destroyed, so results are read while the
// launcher is held. Then `held` passes the turn on and `clear` resets the flag. Any name other
// than "repair" and "play" runs the update.
Answer Dispatcher::long_op(const std::string& name, FairMutex::Ticket ticket) {
  ClearBusy clear(app_.busy_flag);
  Held held(app_.launcher, ticket);
  ProgressFn progress = reporter(host_);
  Launcher& l = app_.launcher_value;
  if (name == "repair") {
    auto count = l.repair(progress);
    // The count itself is the JSON result: three repaired files answer 3, not an object.
    return count ? ok(std::to_string(*count)) : refused(e(count.error()));
  }
  if (name == "play") {
    auto r = l.play(progress);
    return r ? null_answer() : refused(e(r.error()));
  }
  auto r = l.update(progress);
  return r ? null_answer() : refused(e(r.error()));
}

Answer Dispatcher::status(FairMutex::Ticket ticket) {
  ordered_json s;
  {
    Held held(app_.launcher, ticket);
    Launcher& l = app_.launcher_value;
    l.refresh_state();  // another launcher may have installed meanwhile
    const Config& c = l.config;
    // Stays empty when no folder is configured; `uo_ok` is then false and the summary is the fixed
    // "not chosen" text.
    std::optional<verify::UoCheck> check;
    if (c.uo_dir) check = verify::check_uo_dir(fs::path(*c.uo_dir), nullptr);
    // Both branches are spelled as `json` because the conditional operator needs one common type;
    // a missing folder becomes null rather than an empty string.
    s["uo_dir"] = c.uo_dir ? nlohmann::json(*c.uo_dir) : nlohmann::json(nullptr);
    s["uo_ok"] = check && check->ok;
    s["uo_summary"] = check ? check->summary() : std::string(NO_FOLDER_TEXT);
    s["account"] = c.account ? nlohmann::json(*c.account) : nlohmann::json(nullptr);
    s["base_url"] = l.base_url();
    s["channel"] = l.channel();
    s["profile_dir"] = path_text(l.layout.root);
    s["installed"] = l.state.manifest_generated;
    s["cuo_version"] = l.state.cuo_version;
    s["first_run"] = !c.uo_dir.has_value();
    s["app_version"] = APP_VERSION;
    s["dil"] = c.dil.value_or("tr");
  }
  return ok(compact(s));
}

Answer Dispatcher::preflight(FairMutex::Ticket ticket) {
  nlohmann::json j;
  {
    Held held(app_.launcher, ticket);
    Launcher& l = app_.launcher_value;
    auto preview = l.preview();
    // Returning from inside the block still passes the turn on, through the destructor of `held`.
    if (!preview) return refused(e(preview.error()));
    const Manifest& m = preview->manifest;
    const Plan& plan = preview->plan;
    auto artifact = m.cuo_artifact();
    // Needed when the manifest offers no artifact or when its hash differs from the installed one.
    // In the first case there is no size to report, so `cuo_bytes` is 0 although `cuo_needed` is
    // true.
    const bool cuo_needed = !artifact || artifact->sha256 != l.state.cuo_sha;
    j["bytes"] = plan.bytes;
    j["chunks"] = plan.chunks;
    j["cuo_bytes"] = cuo_needed && artifact ? artifact->size : 0;
    j["cuo_needed"] = cuo_needed;
    j["cuo_version"] = m.classicuo.version;
    j["files"] = plan.files;
    j["generated"] = m.generated;
    // A host set in the configuration takes precedence over the one in the manifest.
    j["host"] = l.config.shard_host.value_or(m.shard.host);
    j["reused"] = plan.reused;
    j["shard"] = m.shard.to_json();
    // Both parts must match: with no files to fetch but a different client hash, this is false.
    j["up_to_date"] = plan.files.empty() && !cuo_needed;
  }
  return ok(compact(j));
}

// The launcher is held just long enough to check the installation and copy the folder path. The
// server starts after the release, so other commands need not wait for it.
Answer Dispatcher::phone_start(FairMutex::Ticket ticket) {
  fs::path root;
  {
    Held held(app_.launcher, ticket);
    Launcher& l = app_.launcher_value;
    l.refresh_state();
    // An empty `manifest_generated` is taken to mean that nothing is installed yet; the page gets
    // the fixed word "not_ready".
    if (l.state.manifest_generated.empty()) return refused("not_ready");
    root = l.layout.client();
  }
  auto server = platform_.phone_start(root);
  // The slot has not been touched yet, so a failed start leaves a server that is already running
  // in place.
  if (!server) return refused(e(server.error()));
  // Read before the server is moved into the slot, where other calls could reach it and this
  // object would be left moved-from.
  std::string answer = compact(server->summary());
  std::optional<phone::PhoneServer> old(std::move(*server));
  {
    std::lock_guard lk(app_.phone_mutex);
    old.swap(app_.phone_slot);
  }
  old.reset();  // the new server already accepts; the old one stops now
  return ok(std::move(answer));
}

Answer Dispatcher::launcher_update_apply() {
  self_update::ApplyEvents events;
  // Sends a pair of bytes done and total, such as [1024,4096], or [1024,null] when the total is
  // unknown. Exceptions are swallowed so that a lost progress report does not break off the
  // update.
  events.progress = [this](std::uint64_t done, std::optional<std::uint64_t> total) {
    try {
      nlohmann::json payload = nlohmann::json::array(
          {nlohmann::json(done), total ? nlohmann::json(*total) : nlohmann::json(nullptr)});
      host_.emit("launcher_update_progress", compact(payload));
    } catch (...) {
    }
  };
  events.install = [this] {
    try {
      host_.emit("launcher_update_install", "null");
    } catch (...) {
    }
  };
  // The restart ends every task of this process, so none may run under it: the busy flag is
  // claimed from the install on, and an update, repair or play already running refuses it.
  bool claimed = false;
  // Captures `claimed` by reference, so it may be called only while `update_apply` is running
  // below.
  events.before_install = [this, &claimed]() -> Result<void> {
    // When another operation holds the flag, `claimed` stays false, and the clean-up after
    // `update_apply` leaves that operation's flag alone.
    if (app_.busy_flag.exchange(true)) return fail(BUSY_TEXT);
    claimed = true;
    return {};
  };
  auto r = platform_.update_apply(updater_, events);
  if (claimed) app_.busy_flag.store(false);  // back here: the install or the restart failed
  if (!r) return refused(e(r.error()));
  return null_answer();
}

}  // namespace varnok::app
