// The commands of the installation flow: status, preflight, the long operations, the stored
// settings and the two openers.
#include <nlohmann/json.hpp>

#include "internal.hpp"
#include "reporter.hpp"
#include "varnok/base/json_write.hpp"
#include "varnok/base/text.hpp"
#include "varnok/build_config.hpp"
#include "varnok/client/verify.hpp"

namespace varnok::app::commands {

namespace fs = std::filesystem;
using json::compact;
using nlohmann::ordered_json;

namespace {

const char* const NO_FOLDER_TEXT = "Ultima Online Classic Client klasörü seçilmedi";

// Changes the stored configuration under the launcher, then saves config.json.
template <class Change>
Answer change_config(const Call& c, Turn turn, Change change) {
  Result<void> saved;
  {
    // The change is made in memory before the save, so a failed save refuses the call but leaves
    // the new value in l.config. The scope ends before the answer is built, which frees the
    // launcher for the next turn.
    Held held(c, std::move(turn));
    Launcher& l = c.cx.app.launcher_value;
    change(l.config);
    saved = l.config.save(l.layout.config());
  }
  return saved ? null_answer() : refused(e(saved.error()));
}

}  // namespace

// Gathers the fields under one hold of the launcher, so that configuration, state and layout
// belong to the same moment; the JSON text is made after the release.
Answer status(const Call& c, Turn turn) {
  ordered_json s;
  {
    Held held(c, std::move(turn));
    Launcher& l = c.cx.app.launcher_value;
    l.refresh_state();  // another launcher may have installed meanwhile
    const Config& cf = l.config;
    std::optional<verify::UoCheck> check;
    // Without a stored folder `check` stays empty: uo_ok is then false and uo_summary is the
    // no-folder text.
    if (cf.uo_dir) check = verify::check_uo_dir(fs::path(*cf.uo_dir), nullptr);
    s["uo_dir"] = json::or_null(cf.uo_dir);
    s["uo_ok"] = check && check->ok;
    s["uo_summary"] = check ? check->summary() : std::string(NO_FOLDER_TEXT);
    s["account"] = json::or_null(cf.account);
    s["base_url"] = l.base_url();
    s["channel"] = l.channel();
    s["profile_dir"] = path_text(l.layout.root);
    s["installed"] = l.state.manifest_generated;
    s["cuo_version"] = l.state.cuo_version;
    // Depends on the stored folder alone, not on whether anything is installed.
    s["first_run"] = !cf.uo_dir.has_value();
    s["app_version"] = APP_VERSION;
    s["dil"] = cf.dil.value_or("tr");
  }
  return ok(compact(s));
}

Answer preflight(const Call& c, Turn turn) {
  nlohmann::json j;
  {
    Held held(c, std::move(turn));
    Launcher& l = c.cx.app.launcher_value;
    auto preview = l.preview();
    // Returning from inside the scope is fine: the destructor of `held` gives the launcher up on
    // this path too.
    if (!preview) return refused(e(preview.error()));
    const Manifest& m = preview->manifest;
    const sync::Plan& plan = preview->plan;
    auto artifact = m.cuo_artifact();
    // Also true when the manifest offers no artifact. In that case cuo_bytes is 0 while cuo_needed
    // is true, so up_to_date is false even if plan.files is empty.
    const bool cuo_needed = !artifact || artifact->sha256 != l.state.cuo_sha;
    j["bytes"] = plan.bytes;
    j["chunks"] = plan.chunks;
    j["cuo_bytes"] = cuo_needed && artifact ? artifact->size : 0;
    j["cuo_needed"] = cuo_needed;
    j["cuo_version"] = m.classicuo.version;
    j["files"] = plan.files;
    j["generated"] = m.generated;
    // A host set in the configuration wins over the one in the manifest.
    j["host"] = l.config.shard_host.value_or(m.shard.host);
    j["reused"] = plan.reused;
    j["shard"] = m.shard.to_json();
    j["up_to_date"] = plan.files.empty() && !cuo_needed;
  }
  return ok(compact(j));
}

// The long operations report their progress as events from the moment they hold the launcher.
Answer update(const Call& c, Turn turn) {
  // Held until the body returns, so commands that need a turn wait for the whole update. A second
  // long operation does not wait: the dispatcher refuses it by the busy flag.
  Held held(c, std::move(turn));
  ProgressFn progress = reporter(c.cx.host);
  auto r = c.cx.app.launcher_value.update(progress);
  return r ? null_answer() : refused(e(r.error()));
}

Answer play(const Call& c, Turn turn) {
  Held held(c, std::move(turn));
  ProgressFn progress = reporter(c.cx.host);
  auto r = c.cx.app.launcher_value.play(progress);
  return r ? null_answer() : refused(e(r.error()));
}

Answer repair(const Call& c, Turn turn) {
  Held held(c, std::move(turn));
  ProgressFn progress = reporter(c.cx.host);
  auto count = c.cx.app.launcher_value.repair(progress);
  // The answer is the bare number as JSON, such as 3. A count of 0 is a success as well, since the
  // test asks whether there is a value, not how large it is.
  return count ? ok(std::to_string(*count)) : refused(e(count.error()));
}

Answer set_uo_dir(const Call& c, Turn turn) {
  Result<verify::UoCheck> check;
  {
    Held held(c, std::move(turn));
    check = c.cx.app.launcher_value.set_uo_dir(fs::path(c.args[0]), nullptr);
  }
  // Refused only when the call itself returns an error. A check whose `ok` is false still goes
  // back as a normal answer, and its summary, missing and warnings tell the page why.
  if (!check) return refused(e(check.error()));
  nlohmann::json j{{"missing", check->missing},
                   {"ok", check->ok},
                   {"summary", check->summary()},
                   {"warnings", check->warnings}};
  return ok(compact(j));
}

Answer set_account(const Call& c, Turn turn) {
  return change_config(c, std::move(turn), [&c](Config& config) {
    std::string name = trim_space(c.args[0]);
    // A name with nothing left after the trim clears the account, so the configuration holds
    // either a real name or none, not an empty string.
    if (name.empty())
      config.account.reset();
    else
      config.account = std::move(name);
  });
}

Answer set_dil(const Call& c, Turn turn) {
  // Exactly "en" stays; every other language, case or blank is Turkish.
  std::string dil = c.args[0] == "en" ? "en" : "tr";
  return change_config(c, std::move(turn), [&dil](Config& config) { config.dil = dil; });
}

Answer open_profile(const Call& c, Turn turn) {
  Result<void> opened;
  {
    Held held(c, std::move(turn));
    opened = open_detached(c.cx.effects.opener, c.cx.app.launcher_value.layout.root.native());
  }
  return opened ? null_answer() : refused(e(opened.error()));
}

Answer disari_ac(const Call& c) {
  const std::string& url = c.args[0];
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return refused("desteklenmeyen adres: " + url);
  if (auto r = open_detached(c.cx.effects.opener, url); !r) return refused(e(r.error()));
  return null_answer();
}

}  // namespace varnok::app::commands
