// The dispatcher without a window: a stand-in main loop, the loopback update server and a
// throwaway data folder.
#include "commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <type_traits>

#include "commands/internal.hpp"
#include "reporter.hpp"
#include "support/fake_uo.hpp"
#include "support/http_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/publisher.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "varnok/build_config.hpp"

namespace varnok::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::read_file;
using test::write_file;

template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The window's main loop as the test thread: posted functions run when the test drives it.
struct MainLoop : Host {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::vector<std::pair<std::string, std::string>> events;
  // Called on the emitting thread before the event is recorded (set before any dispatch).
  std::function<void(std::string_view)> on_emit;

  void emit(std::string_view event, std::string payload) override {
    if (on_emit) on_emit(event);
    std::lock_guard lk(m);
    events.emplace_back(event, std::move(payload));
  }
  void post(std::function<void()> fn) override {
    std::lock_guard lk(m);
    queue.push_back(std::move(fn));
    cv.notify_all();
  }
  // Runs posted functions on this thread until done() holds; false after a minute.
  bool run_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      std::unique_lock lk(m);
      if (!cv.wait_until(lk, end, [&] { return !queue.empty(); })) return false;
      auto fn = std::move(queue.front());
      queue.pop_front();
      lk.unlock();
      fn();
    }
    return true;
  }
  std::vector<std::pair<std::string, std::string>> events_named(std::string_view name) {
    std::lock_guard lk(m);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& ev : events)
      if (ev.first == name) out.push_back(ev);
    return out;
  }
};

// One dispatched call and its answer; only the main loop's thread touches it.
struct Call {
  bool answered = false;
  int replies = 0;
  Answer answer;
  std::thread::id thread;
};

// A player's folder, a published release with a client, and a Launcher on a fresh data folder.
struct Fixture {
  test::TempDir t;
  fs::path uo = t / "uo", src = t / "src", root = t / "root";
  test::Release release;
  std::unique_ptr<test::HttpServer> server;
  std::unique_ptr<App> app;
  MainLoop loop;
  Effects effects;
  // The self-updater's settings; its endpoint answers nothing unless a test says otherwise.
  self_update::Settings updater = self_update::default_settings({});
  std::unique_ptr<Dispatcher> dispatcher;

  explicit Fixture(test::PublishOptions o = {}, bool with_files = true) {
    test::make_uo_dir(uo);
    write_file(uo / "art.mul", "the player's art");
    if (with_files) {
      write_file(src / "map0.mul", std::string(5000, 'm'));
      write_file(src / "zz" / "third.mul", std::string(4000, 'z'));
    } else {
      fs::create_directories(src);
    }
    // The client writes its process id, so tests can see whether it was reaped.
    write_file(t / "client" / "cuo", "#!/bin/sh\necho $$ > client.pid\n");
    if (o.client_dir.empty() && o.platform == std::string(Manifest::PLATFORM))
      o.client_dir = t / "client";
    release = test::publish(src, t / "release", o);
    server = std::make_unique<test::HttpServer>(release.dir);
    Launcher l{Layout{root}, State{}, Config{}};
    EXPECT_TRUE(l.layout.ensure());
    l.config.base_url = server->base_url();
    app = std::make_unique<App>(std::move(l));
    effects.phone_start = [](const fs::path& dir) {
      return phone::PhoneServer::start_on(dir, "127.0.0.1");
    };
    updater.endpoint = "http://127.0.0.1:" + std::to_string(test::HttpServer().port()) + "/none";
    reset_dispatcher();
  }
  void reset_dispatcher() {
    dispatcher = std::make_unique<Dispatcher>(*app, loop, updater, effects);
  }
  Launcher& launcher() { return app->launcher_value; }

  std::shared_ptr<Call> send(std::string_view name, std::string_view args = "{}") {
    auto call = std::make_shared<Call>();
    bool handled = dispatcher->dispatch(name, args, [call](Answer a) {
      call->answered = true;
      ++call->replies;
      call->answer = std::move(a);
      call->thread = std::this_thread::get_id();
    });
    EXPECT_TRUE(handled) << name;
    return call;
  }
  void wait(const std::shared_ptr<Call>& call) {
    ASSERT_TRUE(loop.run_until([&] { return call->answered; })) << "no answer";
    EXPECT_EQ(call->thread, std::this_thread::get_id()) << "answered off the main loop";
  }
  Answer call(std::string_view name, std::string_view args = "{}") {
    auto c = send(name, args);
    wait(c);
    return c->answer;
  }
  std::string ok(std::string_view name, std::string_view args = "{}") {
    Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.text;
  }
  std::string refused(std::string_view name, std::string_view args = "{}") {
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << ": " << a.text;
    return a.text;
  }
  Config saved_config() const { return Config::load(root / "config.json"); }
};

std::string args(const json& j) {
  return j.dump();
}

TEST(Commands, StatusBeforeAndAfterAnUpdate) {
  Fixture f;
  const std::string head = R"({"uo_dir":)";
  const std::string common = R"("account":null,"base_url":")" + f.server->base_url() +
                             R"(","channel":"live","profile_dir":")" + f.root.string() + R"(",)";
  EXPECT_EQ(f.ok("status"),
            head +
                R"(null,"uo_ok":false,"uo_summary":"Ultima Online Classic Client klasörü )"
                R"(seçilmedi",)" +
                common +
                R"("installed":"","cuo_version":"","first_run":true,"app_version":"0.3.16",)"
                R"("dil":"tr"})");

  // A folder without its files is refused and not stored; the good one is stored and saved.
  fs::create_directories(f.t / "empty");
  json bad = json::parse(f.ok("set_uo_dir", args({{"path", (f.t / "empty").string()}})));
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["missing"].size(), 9u);
  EXPECT_FALSE(f.launcher().config.uo_dir);
  const verify::UoCheck check = verify::check_uo_dir(f.uo, nullptr);
  const std::string summary = check.summary();
  ASSERT_FALSE(check.warnings.empty());
  EXPECT_EQ(f.ok("set_uo_dir", args({{"path", f.uo.string()}})),
            R"({"missing":[],"ok":true,"summary":)" + json(summary).dump() + R"(,"warnings":)" +
                json(check.warnings).dump() + "}");
  EXPECT_EQ(f.saved_config().uo_dir, f.uo.string());

  EXPECT_EQ(f.ok("update"), "null");
  auto progress = f.loop.events_named("progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(json::parse(progress.front().second)["phase"], "manifest");
  EXPECT_EQ(progress.back().second, R"({"phase":"ready","label":"Hazır","done":1,"total":1})");

  EXPECT_EQ(f.ok("status"), head + json(f.uo.string()).dump() + R"(,"uo_ok":true,"uo_summary":)" +
                                json(summary).dump() + "," + common +
                                R"("installed":"2027-01-01T00:00:00Z","cuo_version":"1.0.0",)"
                                R"("first_run":false,"app_version":"0.3.16","dil":"tr"})");
  EXPECT_FALSE(f.app->busy_flag.load());
}

TEST(Commands, StatusShowsAProfileDirThatIsNotUtf8Lossily) {
  Fixture f;
  f.launcher().layout.root = f.t / "r\xff";
  json s = json::parse(f.ok("status"));
  EXPECT_EQ(s["profile_dir"], (f.t / "r").string() + "\xef\xbf\xbd");
}

const char* const SHARD = R"({"client_version":"7.0.95.0","encryption":0,"host":"127.0.0.1",)"
                          R"("name":"Test Shard","port":2593})";

TEST(Commands, PreflightWithoutAClientForThisPlatform) {
  test::PublishOptions o;
  o.platform = "win-x64";  // an archive, but not for this platform
  Fixture f(o, /*with_files=*/false);
  EXPECT_EQ(f.ok("preflight"),
            std::string(R"({"bytes":0,"chunks":0,"cuo_bytes":0,"cuo_needed":true,)"
                        R"("cuo_version":"1.0.0","files":[],"generated":"2027-01-01T00:00:00Z",)"
                        R"("host":"127.0.0.1","reused":0,"shard":)") +
                SHARD + R"(,"up_to_date":false})");
}

TEST(Commands, PreflightComparesTheClientDigestByteForByte) {
  test::PublishOptions o;
  o.shard.website = "https://site.example";
  Fixture f(o);
  f.launcher().config.uo_dir = f.uo.string();
  json before = json::parse(f.ok("preflight"));
  EXPECT_EQ(before["files"], json({"map0.mul", "zz/third.mul"}));
  EXPECT_GT(before["bytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(before["cuo_needed"], true);
  const Artifact artifact = *f.release.manifest.cuo_artifact();
  EXPECT_EQ(before["cuo_bytes"], artifact.size);
  EXPECT_EQ(before["shard"]["website"], "https://site.example");
  EXPECT_FALSE(before["shard"].contains("discord"));

  ASSERT_EQ(f.ok("update"), "null");
  const std::string up_to_date =
      std::string(R"({"bytes":0,"chunks":0,"cuo_bytes":0,"cuo_needed":false,)"
                  R"("cuo_version":"1.0.0","files":[],"generated":"2027-01-01T00:00:00Z",)"
                  R"("host":"127.0.0.1","reused":0,"shard":{"client_version":"7.0.95.0",)"
                  R"("encryption":0,"host":"127.0.0.1","name":"Test Shard","port":2593,)"
                  R"("website":"https://site.example"},"up_to_date":true})");
  EXPECT_EQ(f.ok("preflight"), up_to_date);

  // The stored digest in capitals: the archive counts as needed again.
  std::string upper = f.launcher().state.cuo_sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, f.launcher().state.cuo_sha);
  f.launcher().state.cuo_sha = upper;
  json changed = json::parse(f.ok("preflight"));
  EXPECT_EQ(changed["cuo_needed"], true);
  EXPECT_EQ(changed["cuo_bytes"], artifact.size);
  EXPECT_EQ(changed["up_to_date"], false);
  EXPECT_EQ(changed["files"], json::array());

  // A stored shard host is the host; the shard record keeps the manifest's own.
  f.launcher().config.shard_host = "10.9.8.7";
  json hosted = json::parse(f.ok("preflight"));
  EXPECT_EQ(hosted["host"], "10.9.8.7");
  EXPECT_EQ(hosted["shard"]["host"], "127.0.0.1");
  EXPECT_EQ(f.server->requests("/" + artifact.url), 1);  // preflight downloads nothing
}

TEST(Commands, PreflightPassesTheFetchErrorOn) {
  Fixture f;
  f.server->fault("/live/manifest.json", test::Fault::answer(403));  // refused, no retries
  auto expected = sync::Syncer(f.server->base_url()).fetch_manifest("live");
  ASSERT_FALSE(expected);
  EXPECT_EQ(f.refused("preflight"), expected.error().message());
  // The lock was let go: the next command is answered.
  EXPECT_TRUE(f.call("status").ok);
}

// Holds the first progress report of a long operation (on its task's thread) until released.
struct FirstReportHold {
  std::promise<void> entered, released;
  std::shared_future<void> gate = released.get_future().share();
  std::once_flag once;
  explicit FirstReportHold(MainLoop& loop) {
    loop.on_emit = [this](std::string_view event) {
      if (event != "progress") return;
      std::call_once(once, [this] {
        entered.set_value();
        gate.wait();
      });
    };
  }
  void wait_entered() { entered.get_future().wait(); }
  void release() { released.set_value(); }
};

// While a repair is held at its first report: a second long operation is refused at once, and
// the commands sent meanwhile wait for it and are then served in the order they were sent.
TEST(Commands, OneLongOperationAtATimeAndArrivalOrder) {
  Fixture f;
  f.launcher().config.uo_dir = f.uo.string();
  FirstReportHold hold(f.loop);

  auto repair = f.send("repair");
  hold.wait_entered();
  EXPECT_TRUE(f.app->busy_flag.load());
  for (const char* name : {"update", "play", "repair"})
    EXPECT_EQ(f.refused(name), "Zaten bir işlem sürüyor") << name;
  EXPECT_EQ(f.refused("phone_start"), "busy");
  auto first = f.send("status");
  auto account = f.send("set_account", R"({"name":"oyuncu"})");
  auto second = f.send("status");
  EXPECT_FALSE(repair->answered || first->answered || account->answered || second->answered);
  hold.release();

  f.wait(repair);
  f.wait(first);
  f.wait(account);
  f.wait(second);
  EXPECT_TRUE(repair->answer.ok) << repair->answer.text;
  EXPECT_EQ(repair->answer.text, "2");  // nothing was there yet
  json s1 = json::parse(first->answer.text), s2 = json::parse(second->answer.text);
  EXPECT_EQ(s1["installed"], "2027-01-01T00:00:00Z");  // read after the repair's update
  EXPECT_EQ(s1["account"], nullptr);
  EXPECT_EQ(s2["account"], "oyuncu");
  EXPECT_FALSE(f.app->busy_flag.load());
  EXPECT_EQ(f.ok("repair"), "0");  // intact now; the flag was cleared
  for (const auto& c : {repair, first, account, second}) EXPECT_EQ(c->replies, 1);
}

TEST(Commands, FailingLongOperationClearsTheFlag) {
  Fixture f;  // no folder chosen: the update stops at once
  std::string text = f.refused("update");
  EXPECT_FALSE(text.empty());
  EXPECT_FALSE(f.app->busy_flag.load());
  EXPECT_EQ(f.refused("play"), text);
  EXPECT_TRUE(f.call("status").ok);
}

// True once pid has left the process table; a zombie stays in it until it is reaped.
bool reaped(pid_t pid) {
  return !fs::exists("/proc/" + std::to_string(pid) + "/stat");
}

TEST(Commands, PlayStartsTheClientAndItLeavesNoZombie) {
  Fixture f;
  f.launcher().config.uo_dir = f.uo.string();
  EXPECT_EQ(f.ok("play"), "null");
  const fs::path pid_file = f.launcher().layout.cuo() / "client.pid";
  ASSERT_TRUE(
      eventually([&] { return fs::exists(pid_file) && read_file(pid_file).ends_with("\n"); }));
  const pid_t pid = std::stoi(read_file(pid_file));
  EXPECT_TRUE(eventually([&] { return reaped(pid); })) << "the finished client is a zombie";
  EXPECT_FALSE(f.app->busy_flag.load());
}

TEST(Commands, SetAccountTrimsUnicodeWhiteSpace) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"  oyuncu  ", "oyuncu"},
      {"\t\n ad soyad \r", "ad soyad"},
      {"\u00a0\u3000oyuncu\u3000\u00a0", "oyuncu"},
      {"\ufeffoyuncu", "\ufeffoyuncu"},  // a byte order mark is no white space
      {"   ", std::nullopt},
      {"\u3000", std::nullopt},
      {"", std::nullopt},
  };
  Fixture f;
  for (const auto& c : cases) {
    f.launcher().config.account = "önceki";
    EXPECT_EQ(f.ok("set_account", args({{"name", c.name}})), "null") << c.name;
    EXPECT_EQ(f.launcher().config.account, c.stored) << c.name;
    EXPECT_EQ(f.saved_config().account, c.stored) << c.name;
    EXPECT_EQ(json::parse(f.ok("status"))["account"], c.stored ? json(*c.stored) : json(nullptr));
  }
  EXPECT_FALSE(fs::exists(f.root / "state.json"));  // only config.json is written
}

TEST(Commands, SetDilKeepsOnlyExactlyEn) {
  const std::pair<std::string, std::string> cases[] = {
      {"en", "en"}, {"EN", "tr"}, {"En", "tr"}, {" en", "tr"},
      {"", "tr"},   {"de", "tr"}, {"tr", "tr"},
  };
  Fixture f;
  for (const auto& [given, stored] : cases) {
    EXPECT_EQ(f.ok("set_dil", args({{"dil", given}})), "null");
    EXPECT_EQ(f.saved_config().dil, stored) << given;
    EXPECT_EQ(json::parse(f.ok("status"))["dil"], stored) << given;
  }
}

TEST(Commands, ASaveThatFailsIsTheAnswerAndTheValueStaysInMemory) {
  Fixture f;
  fs::create_directories(f.root / "config.json");  // a folder where the file should go
  EXPECT_FALSE(f.refused("set_account", R"({"name":"x"})").empty());
  EXPECT_EQ(f.launcher().config.account, "x");
  EXPECT_FALSE(f.refused("set_dil", R"({"dil":"en"})").empty());
  EXPECT_EQ(json::parse(f.ok("status"))["dil"], "en");
}

// A fake opener that writes its argument count and first argument into a FIFO.
struct FakeOpener {
  fs::path dir, script, fifo;
  explicit FakeOpener(const fs::path& d) : dir(d), script(d / "opener"), fifo(d / "fifo") {
    write_file(script, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > \"" + fifo.string() + "\"\n");
    fs::permissions(script, fs::perms(0755));
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  }
  // What one run of the opener wrote; "timeout" when none ran.
  std::string next() {
    auto got = std::async(std::launch::async, [this] { return read_file(fifo); });
    if (got.wait_for(10s) == std::future_status::ready) return got.get();
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the reader go
    if (fd >= 0) ::close(fd);
    return "timeout";
  }
};

bool has_zombie_children() {
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" && ppid == me) return true;
  }
  return false;
}

TEST(Commands, DisariAcOpensOnlyWebAddresses) {
  Fixture f;
  FakeOpener opener(f.t.path());
  f.effects.opener = opener.script.string();
  f.reset_dispatcher();
  f.app->launcher.lock();  // answered at once: the launcher lock is never asked for

  const char* const accepted[] = {
      "http://",
      "https://varnok.example/haber?id=1&x=2",
      "https://x.example/$(touch pwned);`id` 'q' \"dq\"",
      "http://a b",
  };
  for (const char* url : accepted) {
    auto c = f.send("disari_ac", args({{"url", url}}));
    ASSERT_TRUE(c->answered) << url;
    EXPECT_TRUE(c->answer.ok) << c->answer.text;
    EXPECT_EQ(c->answer.text, "null");
    EXPECT_EQ(opener.next(), std::string("1|") + url + "\n");
  }
  EXPECT_FALSE(fs::exists(f.t / "pwned"));

  const char* const refused[] = {
      "HTTP://varnok.example",
      "Https://x",
      "https:/",
      "https:",
      "http",
      "",
      "mailto:a@b.example",
      " https://x",
      "file:///etc/passwd",
      "javascript:alert(1)",
  };
  for (const char* url : refused) {
    auto c = f.send("disari_ac", args({{"url", url}}));
    ASSERT_TRUE(c->answered) << url;
    EXPECT_FALSE(c->answer.ok) << url;
    EXPECT_EQ(c->answer.text, std::string("desteklenmeyen adres: ") + url);
  }
  // Had any refused address started the opener, its line would come before this one.
  ASSERT_TRUE(f.send("disari_ac", R"({"url":"https://last"})")->answer.ok);
  EXPECT_EQ(opener.next(), "1|https://last\n");
  EXPECT_TRUE(eventually([] { return !has_zombie_children(); }));

  // No opener at all: the system's description.
  f.effects.opener = (f.t / "no-such-opener").string();
  f.reset_dispatcher();
  auto missing = f.send("disari_ac", R"({"url":"https://x"})");
  ASSERT_TRUE(missing->answered);
  EXPECT_FALSE(missing->answer.ok);
  EXPECT_EQ(missing->answer.text, "No such file or directory");
  f.app->launcher.unlock();
}

TEST(Commands, OpenProfileOpensTheDataFolder) {
  Fixture f;
  FakeOpener opener(f.t.path());
  f.effects.opener = opener.script.string();
  f.reset_dispatcher();
  EXPECT_EQ(f.ok("open_profile"), "null");
  EXPECT_EQ(opener.next(), "1|" + f.root.string() + "\n");
  EXPECT_TRUE(eventually([] { return !has_zombie_children(); }));

  f.effects.opener = "varnok-no-such-opener";
  f.reset_dispatcher();
  EXPECT_EQ(f.refused("open_profile"), "No such file or directory");
}

TEST(Commands, PhoneStartStatusAndStop) {
  Fixture f;
  for (const char* name : {"phone_status", "phone_stop"})  // answered inside the call
    EXPECT_TRUE(f.send(name)->answered) << name;
  EXPECT_EQ(f.ok("phone_status"), "null");
  EXPECT_EQ(f.ok("phone_stop"), "null");
  EXPECT_EQ(f.refused("phone_start"), "not_ready");  // nothing installed yet
  EXPECT_EQ(f.ok("phone_status"), "null");

  f.launcher().state.manifest_generated = "2027-01-01T00:00:00Z";
  write_file(f.launcher().layout.client() / "a.mul", "12345");
  f.app->busy_flag.store(true);
  EXPECT_EQ(f.refused("phone_start"), "busy");
  f.app->busy_flag.store(false);

  json first = json::parse(f.ok("phone_start"));
  std::string answer = f.ok("phone_start");
  json second = json::parse(answer);
  EXPECT_EQ(answer, R"({"files":1,"svg":)" + second["svg"].dump() + R"(,"total":5,"url":)" +
                        second["url"].dump() + "}");
  EXPECT_TRUE(second["svg"].get<std::string>().starts_with("<svg"));
  EXPECT_TRUE(second["url"].get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_NE(first["url"], second["url"]);
  const unsigned old_port = test::url_port(first["url"].get<std::string>());
  const unsigned new_port = test::url_port(second["url"].get<std::string>());
  EXPECT_TRUE(eventually([&] { return test::port_refuses(old_port); }));
  EXPECT_FALSE(test::port_refuses(new_port));
  EXPECT_EQ(f.ok("phone_status"),
            R"({"sent":0,"total":5,"running":true,"done":false,"idle":null})");

  // A failing start leaves the running server in place.
  f.effects.phone_start = [](const fs::path&) -> Result<phone::PhoneServer> {
    return fail("no_wifi");
  };
  f.reset_dispatcher();
  EXPECT_EQ(f.refused("phone_start"), "no_wifi");
  EXPECT_FALSE(test::port_refuses(new_port));
  EXPECT_EQ(json::parse(f.ok("phone_status"))["running"], true);

  EXPECT_EQ(f.ok("phone_stop"), "null");
  EXPECT_EQ(f.ok("phone_status"), "null");
  EXPECT_EQ(f.ok("phone_stop"), "null");
  EXPECT_TRUE(eventually([&] { return test::port_refuses(new_port); }));
}

// A command-line run installs while the window is open: the window's status, preflight and
// phone transfer show the release it installed, and the window's update fetches only the
// manifest.
TEST(Commands, TheWindowSeesWhatAnotherLauncherInstalled) {
  Fixture f;
  f.launcher().config.uo_dir = f.uo.string();
  EXPECT_EQ(f.refused("phone_start"), "not_ready");
  Launcher cli{Layout{f.root}, State{}, f.launcher().config};
  auto installed = cli.update(make_progress_fn([](Progress) {}));
  ASSERT_TRUE(installed) << installed.error().full();
  const int requests = f.server->total_requests();

  json s = json::parse(f.ok("status"));
  EXPECT_EQ(s["installed"], "2027-01-01T00:00:00Z");
  EXPECT_EQ(s["cuo_version"], "1.0.0");
  json p = json::parse(f.ok("preflight"));
  EXPECT_EQ(p["up_to_date"], true);
  EXPECT_EQ(p["cuo_needed"], false);
  EXPECT_EQ(p["files"], json::array());
  EXPECT_TRUE(f.call("phone_start").ok);
  EXPECT_EQ(f.ok("phone_stop"), "null");

  EXPECT_EQ(f.ok("update"), "null");
  EXPECT_EQ(f.server->total_requests(), requests + 2);  // the two manifests only
  EXPECT_EQ(f.launcher().state, cli.state);
}

TEST(Commands, UnknownNamesAndBadArgumentsRunNothing) {
  Fixture f;
  f.app->launcher.lock();  // were anything to wait for it, this test would hang
  for (const char* name : {"Status", "status ", "", "launcher_update", "plugin:window|close"}) {
    bool called = false;
    EXPECT_FALSE(f.dispatcher->dispatch(name, "{}", [&](Answer) { called = true; })) << name;
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(unknown_command_text("nope"), "command nope not found");

  struct Case {
    const char* name;
    const char* args;
    const char* text;
  };
  const Case cases[] = {
      {"set_uo_dir", "{}",
       "invalid args `path` for command `set_uo_dir`: missing required key path"},
      {"set_uo_dir", R"({"Path":"/x"})",
       "invalid args `path` for command `set_uo_dir`: missing required key path"},
      {"set_uo_dir", R"({"path":5})",
       "invalid args `path` for command `set_uo_dir`: invalid type: integer `5`, expected a "
       "string"},
      {"set_uo_dir", R"({"path":null})",
       "invalid args `path` for command `set_uo_dir`: invalid type: null, expected a string"},
      {"set_account", R"({"name":["a"]})",
       "invalid args `name` for command `set_account`: invalid type: sequence, expected a "
       "string"},
      {"set_dil", R"({"dil":true})",
       "invalid args `dil` for command `set_dil`: invalid type: boolean `true`, expected a "
       "string"},
      {"set_dil", "null",
       "invalid args `dil` for command `set_dil`: the arguments are not an object"},
      {"disari_ac", R"({"url":{}})",
       "invalid args `url` for command `disari_ac`: invalid type: map, expected a string"},
      {"duyurular", R"({"dil":"tr"})",
       "invalid args `site` for command `duyurular`: missing required key site"},
      {"sunucu_durumu", R"({"site":"http://x","dil":1.5})",
       "invalid args `dil` for command `sunucu_durumu`: invalid type: floating point `1.5`, "
       "expected a string"},
      {"duyurular", "not json",
       "invalid args `site` for command `duyurular`: the arguments are not an object"},
  };
  for (const auto& c : cases) {
    auto call = f.send(c.name, c.args);
    ASSERT_TRUE(call->answered) << c.name << " " << c.args;
    EXPECT_FALSE(call->answer.ok);
    EXPECT_EQ(call->answer.text, c.text);
  }
  EXPECT_FALSE(fs::exists(f.root / "config.json"));
  EXPECT_FALSE(f.app->busy_flag.load());
  f.app->launcher.unlock();
  // Commands without arguments ignore whatever comes along.
  EXPECT_TRUE(f.call("status", "garbage").ok);
}

TEST(Commands, SelfUpdateCommandsNeedNeitherLockNorFlag) {
  Fixture f;
  f.app->launcher.lock();  // an update job holds the launcher
  f.app->busy_flag.store(true);
  // Nothing answers at the updater's endpoint here: both fail with a text, without waiting.
  EXPECT_FALSE(f.refused("launcher_update_check").empty());
  EXPECT_FALSE(f.refused("launcher_update_apply").empty());

  using Offer = Result<std::optional<self_update::LauncherUpdate>>;
  Offer offer = std::optional<self_update::LauncherUpdate>();
  f.effects.update_check = [&](const self_update::Settings& s) -> Offer {
    EXPECT_EQ(s.version, APP_VERSION);
    return offer;
  };
  Result<bool> outcome = false;
  f.effects.update_apply = [&](const self_update::Settings&,
                               const self_update::ApplyEvents& ev) -> Result<bool> {
    ev.progress(3, 10);
    ev.progress(7, std::nullopt);
    ev.install();
    return outcome;
  };
  f.reset_dispatcher();
  EXPECT_EQ(f.ok("launcher_update_check"), "null");
  const self_update::LauncherUpdate newer{"0.4.0", "notlar"};
  offer = std::optional(newer);
  EXPECT_EQ(f.ok("launcher_update_check"), newer.to_json());
  offer = fail(Error("ağ yok").context("güncelleme denetlenemedi"));
  EXPECT_EQ(f.refused("launcher_update_check"), "güncelleme denetlenemedi");

  EXPECT_EQ(f.ok("launcher_update_apply"), "null");
  using Events = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(f.loop.events, (Events{{"launcher_update_progress", "[3,10]"},
                                   {"launcher_update_progress", "[7,null]"},
                                   {"launcher_update_install", "null"}}));
  outcome = fail("imza geçersiz");
  EXPECT_EQ(f.refused("launcher_update_apply"), "imza geçersiz");
  EXPECT_EQ(f.loop.events.size(), 6u);
  EXPECT_TRUE(f.app->busy_flag.load());
  f.app->busy_flag.store(false);
  f.app->launcher.unlock();
}

// A newer launcher on the loopback host, signed by the real minisign tool, over a stand-in
// executable; the restart only records that it was asked for.
struct NewerLauncher {
  test::TempDir t;
  test::MinisignKey key = test::MinisignKey::make(t / "k");
  fs::path exe = t / "varnok-launcher";
  test::HttpServer server;
  std::vector<bool> restarts;  // the busy flag as each restart found it

  explicit NewerLauncher(Fixture& f) {
    write_file(exe, "old");
    write_file(t / "package", "new");
    server.put("/pkg", "new");
    nlohmann::ordered_json d = {
        {"version", "99.0.0"},
        {"platforms",
         {{f.updater.platform,
           {{"url", server.base_url() + "/pkg"}, {"signature", key.sign(t / "package")}}}}}};
    server.put("/latest.json", d.dump());
    f.updater.endpoint = server.base_url() + "/latest.json";
    f.updater.public_key = key.pub_base64();
    f.updater.exe = exe;
    f.updater.restart = [this, &f](const fs::path&, const std::vector<std::string>&) {
      restarts.push_back(f.app->busy_flag.load());
      return Error("yeniden başlatma denendi");
    };
    f.reset_dispatcher();
  }
};

// The restart ends every task of the process: never while an update, repair or play runs.
TEST(Commands, LauncherUpdateApplyNeverRestartsDuringAJob) {
  Fixture f;
  f.launcher().config.uo_dir = f.uo.string();
  NewerLauncher newer(f);
  FirstReportHold hold(f.loop);
  auto repair = f.send("repair");
  hold.wait_entered();

  // Checked, downloaded and verified, then refused before the install: nothing changes.
  EXPECT_EQ(f.refused("launcher_update_apply"), "Zaten bir işlem sürüyor");
  EXPECT_EQ(f.loop.events_named("launcher_update_install").size(), 1u);
  EXPECT_TRUE(newer.restarts.empty());
  EXPECT_EQ(read_file(newer.exe), "old");
  EXPECT_TRUE(f.app->busy_flag.load());
  hold.release();
  f.wait(repair);
  EXPECT_TRUE(repair->answer.ok) << repair->answer.text;
  EXPECT_FALSE(f.app->busy_flag.load());

  // With no job: installed, and no job can start while the restart runs; a failed restart
  // lets jobs run again.
  EXPECT_EQ(f.refused("launcher_update_apply"), "yeniden başlatma denendi");
  EXPECT_EQ(newer.restarts, std::vector<bool>{true});
  EXPECT_EQ(read_file(newer.exe), "new");
  EXPECT_FALSE(f.app->busy_flag.load());
  EXPECT_EQ(f.ok("repair"), "0");
}

TEST(Commands, WebsiteCommandsAnswerEmptyWhenTheSiteIsAway) {
  Fixture f;
  const std::string site = f.server->base_url() + "/nosite/";  // answers 404
  EXPECT_EQ(f.ok("duyurular", args({{"site", site}, {"dil", "tr"}})), "[]");
  EXPECT_EQ(f.ok("sunucu_durumu", args({{"site", site}, {"dil", "tr"}})), "null");
  f.server->put("/s/api/news", R"({"items":[{"date":"2027-01-01","title":"T","extra":1}]})");
  f.server->put("/s/api/status", R"({"online":12})");
  const std::string s = f.server->base_url() + "/s";
  EXPECT_EQ(f.ok("duyurular", args({{"site", s}, {"dil", "en"}})),
            R"([{"date":"2027-01-01","title":"T","summary":null,"image":null,"url":null}])");
  EXPECT_EQ(f.ok("sunucu_durumu", args({{"site", s}, {"dil", "en"}})),
            R"({"online":12,"up":null})");
}

TEST(Commands, ErrorTextIsTheOutermostMessage) {
  Error inner("bağlantı koptu");
  EXPECT_EQ(e(inner.context("indirilemedi: x").context("Güncelleme başarısız")),
            "Güncelleme başarısız");
}

TEST(FairMutex, ServesTicketsInOrderAndSkipsAbandonedOnes) {
  FairMutex m;
  auto t0 = m.take(), t1 = m.take(), t2 = m.take(), t3 = m.take();
  std::vector<int> order;  // guarded by m itself
  std::thread c([&] {
    m.lock(std::move(t3));
    order.push_back(3);
    m.unlock();
  });
  std::thread b([&] {
    m.lock(std::move(t2));
    order.push_back(2);
    m.unlock();
  });
  m.abandon(std::move(t1));  // not its turn yet: skipped when it comes
  m.lock(std::move(t0));
  order.push_back(0);
  m.unlock();
  b.join();
  c.join();
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3}));

  // Abandoning the ticket whose turn it is passes the turn on at once.
  auto t4 = m.take(), t5 = m.take();
  m.abandon(std::move(t4));
  m.lock(std::move(t5));  // would hang had the turn stayed with t4
  m.unlock();
  m.lock();
  m.unlock();
}

// A turn exists only where the mutex handed one out: none is made up, defaulted or copied, so
// a body of a kind that is given no turn cannot hold the launcher (it would wait for ever).
TEST(FairMutex, OnlyTheMutexHandsOutTurnsAndOnlyATurnHoldsTheLauncher) {
  using Turn = FairMutex::Turn;
  static_assert(!std::is_default_constructible_v<Turn>);
  static_assert(!std::is_constructible_v<Turn, unsigned long long>);
  static_assert(!std::is_copy_constructible_v<Turn> && !std::is_copy_assignable_v<Turn>);
  static_assert(std::is_nothrow_move_constructible_v<Turn>);
  static_assert(!std::is_constructible_v<commands::Held, const commands::Call&>);
  static_assert(std::is_constructible_v<commands::Held, const commands::Call&, Turn>);
  // The bodies without the launcher have no turn to give.
  static_assert(!std::is_invocable_v<commands::Body, const commands::Call&, Turn>);
  static_assert(std::is_invocable_v<commands::HeldBody, const commands::Call&, Turn>);

  // Every row of a kind that holds the launcher has a body that takes the turn, and no other.
  for (const char* name : {"status", "preflight", "update", "play", "repair", "set_uo_dir",
                           "set_account", "set_dil", "open_profile", "phone_start"}) {
    const commands::Command* cmd = commands::find_command(name);
    ASSERT_NE(cmd, nullptr) << name;
    EXPECT_NE(cmd->kind, commands::Kind::at_once) << name;
    EXPECT_NE(cmd->kind, commands::Kind::task) << name;
    EXPECT_NE(cmd->held_body, nullptr) << name;
    EXPECT_EQ(cmd->body, nullptr) << name;
  }
  for (const char* name : {"disari_ac", "duyurular", "sunucu_durumu", "phone_status", "phone_stop",
                           "launcher_update_check", "launcher_update_apply"}) {
    const commands::Command* cmd = commands::find_command(name);
    ASSERT_NE(cmd, nullptr) << name;
    EXPECT_TRUE(cmd->kind == commands::Kind::at_once || cmd->kind == commands::Kind::task) << name;
    EXPECT_NE(cmd->body, nullptr) << name;
    EXPECT_EQ(cmd->held_body, nullptr) << name;
  }
  EXPECT_EQ(commands::find_command("phone_start")->refusal, "busy");
}

TEST(Reporter, EveryReportBecomesOneEventInOrder) {
  MainLoop loop;
  ProgressFn fn = reporter(loop);
  constexpr int kThreads = 3, kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        report(fn, Progress{"patch", "t" + std::to_string(t), std::uint64_t(i), kEach});
    });
  for (auto& th : threads) th.join();
  report(fn, Progress{"ready", "Hazır", 1, 1});
  report(fn, Progress{"ready", "Hazır", 1, 1});  // equal reports are not merged

  auto events = loop.events_named("progress");
  ASSERT_EQ(events.size(), std::size_t(kThreads * kEach + 2));
  std::vector<std::uint64_t> next(kThreads, 0);
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    json p = json::parse(events[i].second);
    int t = p["label"].get<std::string>()[1] - '0';
    EXPECT_EQ(p["done"], next[t]++);
  }
  EXPECT_EQ(events[events.size() - 1].second, events[events.size() - 2].second);
  EXPECT_EQ(events.back().second, R"({"phase":"ready","label":"Hazır","done":1,"total":1})");
}

}  // namespace
}  // namespace varnok::app
