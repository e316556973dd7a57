// Update, repair and play of a Launcher against a published release on the loopback server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "support/fake_uo.hpp"
#include "support/http_server.hpp"
#include "support/progress_recorder.hpp"
#include "support/publisher.hpp"
#include "support/temp_dir.hpp"
#include "varnok/base/platform.hpp"
#include "varnok/client/launch.hpp"
#include "varnok/client/launcher.hpp"

namespace fs = std::filesystem;
using namespace varnok;
using test::read_file;
using test::write_file;

namespace {

using Recorder = test::ProgressRecorder;

using Phases = std::vector<std::string>;

// A player's folder, a release of three patch files and a client, a Launcher pointed at both.
struct Install {
  test::TempDir t;
  fs::path uo = t / "uo", src = t / "src";
  test::Release release;
  std::unique_ptr<test::HttpServer> server;
  Launcher l{Layout{t / "root"}, State{}, Config{}};
  Recorder rec;

  Install() {
    test::make_uo_dir(uo);
    write_file(uo / "art.mul", "the player's art");
    write_file(uo / "map1.mul", "facet one");
    write_file(uo / "Data" / "deep.bin", "deep");
    write_file(uo / "map0.mul", "old map");
    write_file(src / "map0.mul", std::string(5000, 'm') + "new map");
    write_file(src / "multi.mul", std::string(3000, 'u'));
    write_file(src / "zz" / "third.mul", std::string(4000, 'z'));
    write_file(t / "client" / "cuo",
               "#!/bin/sh\necho \"cwd=$(pwd)\"\necho \"args=$#\"\necho \"stderr line\" >&2\n");
    fs::permissions(t / "client" / "cuo", fs::perms(0644));
    publish();
    EXPECT_TRUE(l.layout.ensure());
    l.config.uo_dir = uo.string();
    l.config.base_url = server->base_url();
  }

  void publish(test::PublishOptions o = {}) {
    o.client_dir = t / "client";
    fs::remove_all(t / "release");
    release = test::publish(src, t / "release", o);
    if (!server) server = std::make_unique<test::HttpServer>(release.dir);
  }

  fs::path game() const { return l.layout.client(); }
  Result<UpdateResult> update() { return l.update(rec.fn()); }
  State saved() const { return State::load(l.layout.root / "state.json"); }
  // The files below the data folder, relative to it.
  std::vector<std::string> written() const {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(l.layout.root))
      if (!e.is_directory()) files.push_back(fs::relative(e.path(), l.layout.root).string());
    return files;
  }
  int chunk_requests(const PatchFile& f) const {
    int n = 0;
    for (const auto& c : f.chunks)
      n += server->requests(std::string("/").append(chunk::object_path(c.h)));
    return n;
  }
};

}  // namespace

TEST(Update, FirstAndSecondUpdate) {
  Install in;
  auto r = in.update();
  ASSERT_TRUE(r) << r.error().full();

  EXPECT_EQ(in.rec.phases(), (Phases{"manifest", "client", "base", "patch", "ready"}));
  ASSERT_GE(in.rec.seen.size(), 2u);
  EXPECT_EQ(in.rec.seen[0].label, "Güncelleme bilgisi alınıyor");
  EXPECT_EQ(in.rec.seen[0].done, 0u);
  EXPECT_EQ(in.rec.seen[1].label, "2027-01-01T00:00:00Z");
  EXPECT_EQ(in.rec.seen[1].done, 1u);
  EXPECT_EQ(in.rec.seen.back().label, "Hazır");

  // The game folder: base files (no map1), the patch set rebuilt over them.
  EXPECT_EQ(read_file(in.game() / "anim.mul"), "content of anim.mul");
  EXPECT_EQ(read_file(in.game() / "Data" / "deep.bin"), "deep");
  EXPECT_FALSE(fs::exists(in.game() / "map1.mul"));
  EXPECT_EQ(read_file(in.game() / "map0.mul"), read_file(in.src / "map0.mul"));
  EXPECT_EQ(read_file(in.game() / "zz" / "third.mul"), read_file(in.src / "zz" / "third.mul"));
  EXPECT_EQ(read_file(in.uo / "map0.mul"), "old map");  // the player's file is untouched
  EXPECT_EQ(r->exe, in.l.layout.cuo() / "TestShard");
  EXPECT_TRUE(fs::exists(r->exe));
  EXPECT_EQ(r->manifest.patch.size(), 3u);

  State s = in.saved();
  EXPECT_EQ(s, in.l.state);
  EXPECT_EQ(s.base_from, in.uo.string());
  EXPECT_EQ(s.manifest_generated, "2027-01-01T00:00:00Z");
  EXPECT_EQ(s.patch_mode, "");  // a fresh state already counts as full
  EXPECT_EQ(s.files.size(), 3u);
  EXPECT_EQ(s.cuo_version, "1.0.0");

  // Second run: no clone, nothing to rebuild, map1 files still removed.
  write_file(in.game() / "Map1.mul", "came back");
  write_file(in.game() / "anim.mul", "not cloned again");
  in.rec.clear();
  int zip_requests = in.server->total_requests();
  ASSERT_TRUE(in.update());
  EXPECT_EQ(in.rec.phases(), (Phases{"manifest", "patch", "ready"}));
  ASSERT_EQ(in.rec.seen.size(), 4u);
  EXPECT_EQ(in.rec.seen[2].label, "Dosyalar güncel");
  EXPECT_EQ(in.rec.seen[3].label, "Hazır");
  EXPECT_EQ(in.server->total_requests(), zip_requests + 1);  // the manifest only
  EXPECT_FALSE(fs::exists(in.game() / "Map1.mul"));
  EXPECT_EQ(read_file(in.game() / "anim.mul"), "not cloned again");
}

TEST(Update, AnotherFolderIsClonedAgain) {
  Install in;
  ASSERT_TRUE(in.update());
  fs::path other = in.t / "other uo";
  test::make_uo_dir(other);
  write_file(other / "art.mul", "other art");
  write_file(other / "only-here.mul", "x");
  in.l.config.uo_dir = other.string();
  in.rec.clear();
  ASSERT_TRUE(in.update());
  EXPECT_TRUE(in.rec.has("base"));
  EXPECT_EQ(read_file(in.game() / "only-here.mul"), "x");
  EXPECT_EQ(in.saved().base_from, other.string());
}

TEST(Update, StopsBeforeAnythingWithoutFolderOrWithMissingFiles) {
  Install in;
  in.l.config.uo_dir.reset();
  auto none = in.update();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Önce UO Mondain's Legacy klasörünü seçin");
  EXPECT_TRUE(in.rec.seen.empty());
  EXPECT_EQ(in.server->total_requests(), 0);

  in.l.config.uo_dir = in.uo.string();
  in.server->fault("/live/manifest.json", test::Fault::answer(403, 1));
  auto refused = in.update();
  ASSERT_FALSE(refused);
  EXPECT_EQ(in.rec.seen.size(), 1u);  // "manifest" 0/1 only
  EXPECT_EQ(in.l.state, State{});
  EXPECT_TRUE(fs::is_empty(in.game()));
  in.rec.clear();

  fs::remove(in.uo / "art.mul");
  fs::remove(in.uo / "light.mul");  // not required: the release names its own list
  in.l.state.base_from = "x";
  State before = in.l.state;
  auto missing = in.update();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Bu klasörde eksik dosyalar var: art.mul");
  EXPECT_EQ(in.rec.phases(), Phases{"manifest"});
  EXPECT_EQ(in.rec.seen.size(), 2u);
  EXPECT_EQ(in.l.state, before);
  EXPECT_FALSE(fs::exists(in.l.layout.root / "state.json"));
}

TEST(Update, BaseCloneFailureEndsTheUpdate) {
  Install in;
  write_file(in.game() / "Data", "a file where the base has a folder");
  write_file(in.game() / "map1.mul", "stays: map1 removal does not run");
  auto r = in.update();
  ASSERT_FALSE(r);
  EXPECT_EQ(in.l.state.base_from, "");
  EXPECT_FALSE(in.rec.has("patch"));
  EXPECT_TRUE(fs::exists(in.game() / "map1.mul"));
  EXPECT_FALSE(fs::exists(in.l.layout.root / "state.json"));
}

TEST(Update, FailureOnThirdFileThenRetry) {
  Install in;
  const auto& patch = in.release.manifest.patch;
  ASSERT_EQ(patch.size(), 3u);
  in.server->fault("/" + chunk::object_path(patch[2].chunks[0].h), test::Fault::answer(403));
  auto r = in.update();
  ASSERT_FALSE(r);
  EXPECT_FALSE(in.rec.has("ready"));
  EXPECT_FALSE(fs::exists(in.l.layout.root / "state.json"));
  EXPECT_EQ(in.l.state.files.size(), 2u);
  EXPECT_TRUE(in.l.state.files.contains(patch[0].path));
  EXPECT_TRUE(in.l.state.files.contains(patch[1].path));

  in.server->clear_faults();
  int first = in.chunk_requests(patch[0]), second = in.chunk_requests(patch[1]);
  in.rec.clear();
  ASSERT_TRUE(in.update());
  EXPECT_EQ(in.chunk_requests(patch[0]), first);
  EXPECT_EQ(in.chunk_requests(patch[1]), second);
  EXPECT_FALSE(in.rec.has("base"));  // base_from was kept in memory
  EXPECT_EQ(in.saved().files.size(), 3u);
  EXPECT_EQ(read_file(in.game() / "zz" / "third.mul"), read_file(in.src / "zz" / "third.mul"));
}

TEST(Update, SaveFailureMakesNoReadyReport) {
  Install in;
  fs::create_directories(in.l.layout.root / "state.json.tmp");  // blocks the state's save
  auto r = in.update();
  ASSERT_FALSE(r);
  EXPECT_FALSE(in.rec.has("ready"));
  EXPECT_EQ(in.rec.seen.back().phase, std::string("patch"));
  EXPECT_EQ(in.l.state.manifest_generated, "2027-01-01T00:00:00Z");
  EXPECT_FALSE(fs::exists(in.l.layout.root / "state.json"));
}

TEST(Update, RepairRestoresDamagedAndDeletedFiles) {
  Install in;
  ASSERT_TRUE(in.update());
  write_file(in.game() / "map0.mul", "damaged");
  fs::remove(in.game() / "zz" / "third.mul");
  in.rec.clear();
  auto count = in.l.repair(in.rec.fn());
  ASSERT_TRUE(count) << count.error().full();
  EXPECT_EQ(*count, 2u);
  std::vector<std::string> checks;
  for (const auto& p : in.rec.seen)
    if (p.label.starts_with("Denetleniyor: ")) {
      EXPECT_EQ(p.done, checks.size());
      EXPECT_EQ(p.total, 3u);
      checks.push_back(p.label);
    }
  EXPECT_EQ(checks, (std::vector<std::string>{"Denetleniyor: map0.mul", "Denetleniyor: multi.mul",
                                              "Denetleniyor: zz/third.mul"}));
  EXPECT_TRUE(in.rec.has("base"));  // the repair's update clones again
  EXPECT_EQ(read_file(in.game() / "map0.mul"), read_file(in.src / "map0.mul"));
  EXPECT_EQ(read_file(in.game() / "zz" / "third.mul"), read_file(in.src / "zz" / "third.mul"));
  EXPECT_EQ(in.saved().files.size(), 3u);

  in.rec.clear();
  auto intact = in.l.repair(in.rec.fn());
  ASSERT_TRUE(intact);
  EXPECT_EQ(*intact, 0u);
}

TEST(Update, RepairWithoutFolderSavesItsCheckThenFails) {
  Install in;
  ASSERT_TRUE(in.update());
  fs::remove(in.game() / "multi.mul");
  in.l.config.uo_dir.reset();
  auto r = in.l.repair(in.rec.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Önce UO Mondain's Legacy klasörünü seçin");
  State s = in.saved();
  EXPECT_EQ(s.files.size(), 2u);
  EXPECT_FALSE(s.files.contains("multi.mul"));
  EXPECT_EQ(s.base_from, "");
}

TEST(Update, SwitchBetweenFullAndVerdata) {
  Install in;
  write_file(in.t / "verdata" / "verdata.mul", std::string(2000, 'v'));
  write_file(in.t / "verdata" / "map0.mul", std::string(1000, 'w'));
  test::PublishOptions o;
  o.verdata_dir = in.t / "verdata";
  o.verdata_requires = {{"ART.MUL", 16, test::sha256_hex("the player's art")}};
  in.publish(o);

  ASSERT_TRUE(in.update());
  EXPECT_EQ(in.l.state.patch_mode, "verdata");
  EXPECT_EQ(read_file(in.game() / "verdata.mul"), std::string(2000, 'v'));
  EXPECT_EQ(read_file(in.game() / "map0.mul"), std::string(1000, 'w'));
  EXPECT_FALSE(fs::exists(in.game() / "multi.mul"));  // only in the full set
  EXPECT_EQ(in.saved().files.size(), 2u);

  // The player's files change: the full set replaces the verdata set.
  write_file(in.uo / "art.mul", "the player's ART");
  struct utimbuf later {
    2000000000, 2000000000
  };
  ASSERT_EQ(::utime((in.uo / "art.mul").c_str(), &later), 0);
  in.rec.clear();
  ASSERT_TRUE(in.update());
  EXPECT_EQ(in.l.state.patch_mode, "full");
  EXPECT_TRUE(in.rec.has("base"));  // base_from was emptied by the switch
  EXPECT_FALSE(fs::exists(in.game() / "verdata.mul"));
  EXPECT_EQ(read_file(in.game() / "map0.mul"), read_file(in.src / "map0.mul"));
  EXPECT_EQ(read_file(in.game() / "multi.mul"), read_file(in.src / "multi.mul"));
  State full = in.saved();
  EXPECT_EQ(full.patch_mode, "full");
  EXPECT_EQ(full.base_from, in.uo.string());
  // The digest of the file as found on disk, keyed by its full path, is saved with the state.
  EXPECT_EQ(full.fp_cache, (std::map<std::string, FpEntry>{
                               {(in.uo / "art.mul").string(),
                                FpEntry{16, 2000000000, test::sha256_hex("the player's ART")}}}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : full.files) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"map0.mul", "multi.mul", "zz/third.mul"}));

  // And back: the full set's top-level files are cleared out again.
  write_file(in.uo / "art.mul", "the player's art");
  struct utimbuf again {
    2100000000, 2100000000
  };
  ASSERT_EQ(::utime((in.uo / "art.mul").c_str(), &again), 0);
  ASSERT_TRUE(in.update());
  EXPECT_EQ(in.saved().patch_mode, "verdata");
  EXPECT_FALSE(fs::exists(in.game() / "multi.mul"));
  EXPECT_EQ(read_file(in.game() / "map0.mul"), std::string(1000, 'w'));
  EXPECT_EQ(in.saved().files.size(), 2u);
}

TEST(Update, PlayWritesSettingsAndStartsTheClient) {
  Install in;
  in.l.config.account = " oyuncu ";
  in.l.config.shard_host = " 10.1.2.3 ";
  write_file(in.l.layout.logs() / "classicuo.log", std::string(1000, 'x'));
  write_file(in.l.layout.cuo() / "settings.json", R"({"fps": 144, "ip": "old", "custom": [1]})");
  auto r = in.l.play(in.rec.fn());
  ASSERT_TRUE(r) << r.error().full();
  int status = 0;
  ASSERT_GT(::waitpid(-1, &status, 0), 0);  // the client is our only child
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(in.rec.seen.back().label, "Hazır");

  fs::path exe = in.l.layout.cuo() / "TestShard";
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
  EXPECT_EQ(read_file(in.l.layout.logs() / "classicuo.log"),
            "cwd=" + in.l.layout.cuo().string() + "\nargs=0\nstderr line\n");

  auto s = nlohmann::json::parse(read_file(in.l.layout.cuo() / "settings.json"));
  EXPECT_EQ(s["ip"], "10.1.2.3");
  EXPECT_EQ(s["port"], 2593);
  EXPECT_EQ(s["username"], "oyuncu");
  EXPECT_EQ(s["saveaccount"], true);
  EXPECT_EQ(s["fps"], 144);
  EXPECT_EQ(s["custom"], nlohmann::json::parse("[1]"));
  EXPECT_EQ(s["ultimaonlinedirectory"], in.game().string());
  EXPECT_EQ(s["last_server_name"], "Test Shard");
  EXPECT_EQ(s["shard_icon"], "varnok-icon.png");
  EXPECT_EQ(fs::file_size(in.l.layout.cuo() / "varnok-icon.png"), launch::SHARD_ICON_PNG.size());
  EXPECT_EQ(in.saved().manifest_generated, "2027-01-01T00:00:00Z");
}

TEST(Update, PlayStopsWhenTheUpdateFails) {
  Install in;
  in.l.config.uo_dir.reset();
  auto r = in.l.play(in.rec.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Önce UO Mondain's Legacy klasörünü seçin");
  EXPECT_FALSE(fs::exists(in.l.layout.cuo() / "settings.json"));
  EXPECT_FALSE(fs::exists(in.l.layout.logs() / "classicuo.log"));
}

TEST(Update, ExceptionInTheBaseCloneTaskEndsTheUpdate) {
  Install in;
  auto throwing = make_progress_fn([](Progress p) {
    if (std::string_view(p.phase) == "base") throw std::runtime_error("boom");
  });
  auto r = in.l.update(throwing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Oyun dosyaları kopyalanırken görev çöktü: boom");
  EXPECT_EQ(in.l.state.base_from, "");
  EXPECT_FALSE(fs::exists(in.l.layout.root / "state.json"));
}

TEST(Update, RepairStopsAtItsFirstFailingStep) {
  Install in;
  ASSERT_TRUE(in.update());
  const std::string on_disk = read_file(in.l.layout.root / "state.json");
  const State installed = in.l.state;

  // The manifest is refused: nothing reported, nothing changed.
  in.server->fault("/live/manifest.json", test::Fault::answer(403));
  in.rec.clear();
  fs::remove(in.game() / "multi.mul");
  ASSERT_FALSE(in.l.repair(in.rec.fn()));
  EXPECT_TRUE(in.rec.seen.empty());
  EXPECT_EQ(in.l.state, installed);
  in.server->clear_faults();

  // The save after the check fails: the check's changes stay in memory, no update runs.
  fs::create_directories(in.l.layout.root / "state.json.tmp");
  ASSERT_FALSE(in.l.repair(in.rec.fn()));
  EXPECT_EQ(in.rec.phases(), Phases{"patch"});
  EXPECT_EQ(in.rec.seen.size(), 3u);
  EXPECT_FALSE(in.l.state.files.contains("multi.mul"));
  EXPECT_EQ(in.l.state.files.size(), 2u);
  EXPECT_EQ(in.l.state.base_from, "");
  EXPECT_EQ(read_file(in.l.layout.root / "state.json"), on_disk);
  EXPECT_FALSE(fs::exists(in.game() / "multi.mul"));
}

TEST(Update, RepairOfAnEmptyPatchListChecksNothing) {
  Install in;
  fs::remove_all(in.src);
  fs::create_directories(in.src);
  in.publish();
  auto count = in.l.repair(in.rec.fn());
  ASSERT_TRUE(count) << count.error().full();
  EXPECT_EQ(*count, 0u);
  for (const auto& p : in.rec.seen) EXPECT_FALSE(p.label.starts_with("Denetleniyor")) << p.label;
  EXPECT_EQ(in.rec.phases(), (Phases{"manifest", "client", "base", "patch", "ready"}));
  EXPECT_TRUE(in.saved().files.empty());
}

// A change of set whose rebuild fails keeps the switch in memory only; the next update of the
// same process neither clears nor clones again and saves the whole new set.
TEST(Update, SwitchFailingMidwayCompletesOnTheNextUpdate) {
  Install in;
  ASSERT_TRUE(in.update());
  const std::string full_state = read_file(in.l.layout.root / "state.json");

  write_file(in.t / "verdata" / "map0.mul", std::string(1000, 'w'));
  write_file(in.t / "verdata" / "verdata.mul", std::string(2000, 'v'));
  test::PublishOptions o;
  o.generated = "2027-01-02T00:00:00Z";
  o.verdata_dir = in.t / "verdata";
  o.verdata_requires = {{"art.mul", 16, test::sha256_hex("the player's art")}};
  in.publish(o);
  const auto& set = in.release.manifest.verdata->patch;
  ASSERT_EQ(set.size(), 2u);
  ASSERT_EQ(set[1].path, "verdata.mul");
  in.server->fault("/" + chunk::object_path(set[1].chunks[0].h), test::Fault::answer(403));

  in.rec.clear();
  ASSERT_FALSE(in.update());
  EXPECT_TRUE(in.rec.has("base"));
  EXPECT_EQ(read_file(in.l.layout.root / "state.json"), full_state);
  EXPECT_EQ(in.l.state.patch_mode, "verdata");
  EXPECT_EQ(in.l.state.base_from, in.uo.string());
  EXPECT_EQ(in.l.state.files, (std::map<std::string, std::string>{{"map0.mul", set[0].sha256}}));
  EXPECT_EQ(in.l.state.manifest_generated, "2027-01-01T00:00:00Z");
  EXPECT_EQ(read_file(in.game() / "map0.mul"), std::string(1000, 'w'));
  EXPECT_FALSE(fs::exists(in.game() / "multi.mul"));

  in.server->clear_faults();
  int map0_requests = in.chunk_requests(set[0]);
  in.rec.clear();
  ASSERT_TRUE(in.update());
  EXPECT_EQ(in.rec.phases(), (Phases{"manifest", "patch", "ready"}));
  EXPECT_EQ(in.chunk_requests(set[0]), map0_requests);
  State s = in.saved();
  EXPECT_EQ(s, in.l.state);
  EXPECT_EQ(s.patch_mode, "verdata");
  EXPECT_EQ(s.manifest_generated, "2027-01-02T00:00:00Z");
  EXPECT_EQ(s.base_from, in.uo.string());
  EXPECT_EQ(s.files, (std::map<std::string, std::string>{{"map0.mul", set[0].sha256},
                                                         {"verdata.mul", set[1].sha256}}));
  EXPECT_EQ(read_file(in.game() / "verdata.mul"), std::string(2000, 'v'));
  EXPECT_EQ(read_file(in.game() / "zz" / "third.mul"), read_file(in.src / "zz" / "third.mul"));
}

// A patch path that names no file below the game folder is refused, naming the entry, before
// the client, the base clone or any part file is written.
TEST(Update, PatchPathThatReducesToNothingIsRefusedBeforeAnythingIsWritten) {
  for (std::string bad : {"..", "", "./", "/"}) {
    Install in;
    std::string text = in.release.manifest_text;
    const std::string from = "\"path\": \"multi.mul\"";
    ASSERT_NE(text.find(from), std::string::npos) << text;
    text.replace(text.find(from), from.size(), "\"path\": \"" + bad + "\"");
    in.server->put("/live/manifest.json", text);
    auto r = in.update();
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "Güncelleme bilgisinde geçersiz dosya yolu: \"" + bad + "\"");
    EXPECT_EQ(in.written(), std::vector<std::string>{"launcher.lock"}) << bad;
    EXPECT_EQ(in.server->total_requests(), 1);  // the manifest only
  }
}

// A second entry of one patch list that would be placed on a file already listed (with other
// contents) is refused, naming that entry, before anything is written: in the full list and in
// the verdata set's list, by update and by repair.
TEST(Update, PathListedTwiceIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* list;   // "patch" or "verdata"
    const char* other;  // the entry of that list whose copy is appended
    const char* path;   // the copy's path
  };
  const Case cases[] = {
      {"patch", "multi.mul", "statics0.mul"},     {"patch", "multi.mul", "./statics0.mul"},
      {"patch", "multi.mul", "zz//third.mul"},    {"patch", "multi.mul", "/zz/./third.mul/"},
      {"verdata", "verdata.mul", "statics0.mul"}, {"verdata", "verdata.mul", "statics0.mul/."},
  };
  for (const Case& c : cases) {
    for (bool repair : {false, true}) {
      SCOPED_TRACE(std::string(c.list) + " " + c.path + (repair ? " repair" : " update"));
      Install in;
      write_file(in.src / "statics0.mul", std::string(2500, 's'));
      write_file(in.t / "verdata" / "statics0.mul", std::string(1500, 'S'));
      write_file(in.t / "verdata" / "verdata.mul", std::string(2000, 'v'));
      test::PublishOptions o;
      o.verdata_dir = in.t / "verdata";
      in.publish(o);

      auto doc = nlohmann::ordered_json::parse(in.release.manifest_text);
      auto& list = std::string(c.list) == "patch" ? doc["patch"] : doc["verdata"]["patch"];
      nlohmann::ordered_json copy;
      for (const auto& f : list)
        if (f["path"] == c.other) copy = f;
      ASSERT_TRUE(copy.is_object());
      copy["path"] = c.path;
      list.push_back(copy);
      in.server->put("/live/manifest.json", doc.dump(2));

      auto refusal = [](const auto& r) { return r ? std::string("(done)") : r.error().message(); };
      const std::string error = repair ? refusal(in.l.repair(in.rec.fn())) : refusal(in.update());
      EXPECT_EQ(error, std::string("duplicate path `") + c.path + "`");
      EXPECT_EQ(in.written(), std::vector<std::string>{"launcher.lock"});
      EXPECT_EQ(in.server->total_requests(), 1);  // the manifest only
    }
  }
}

// A listed file that is also the folder of another listed file cannot be placed: refused in
// either order, after the joining of parts and as this system folds names, naming both
// entries; files side by side, and the two lists against each other, are fine.
TEST(CheckNesting, FileThatIsAlsoAFolderOfAnotherIsRefused) {
  const std::string clash = "path `maps` is both a file and the folder of `maps/x.mul`";
  // Where this system folds letter case, Maps is the folder of maps/x.mul too.
  const bool folds = platform::path_key("Maps") == platform::path_key("maps");
  struct Case {
    std::vector<std::string> patch, verdata;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {{"maps", "maps/x.mul"}, {}, clash},
      {{"maps/x.mul", "maps"}, {}, clash},
      {{"a.mul", "maps/x.mul", "b.mul", "maps"}, {}, clash},
      {{"./maps", "maps//x.mul"},
       {},
       "path `./maps` is both a file and the folder of `maps//x.mul`"},
      {{"/maps/x.mul/", "maps/."},
       {},
       "path `maps/.` is both a file and the folder of `/maps/x.mul/`"},
      {{"a/b/c/d.mul", "a/b"}, {}, "path `a/b` is both a file and the folder of `a/b/c/d.mul`"},
      {{"a/b", "a/b/c/d.mul"}, {}, "path `a/b` is both a file and the folder of `a/b/c/d.mul`"},
      {{"x.mul"}, {"maps/x.mul", "maps"}, clash},
      {{"Maps", "maps/x.mul"},
       {},
       folds ? "path `Maps` is both a file and the folder of `maps/x.mul`" : ""},
      {{"maps", "mapsx/y.mul", "map/s.mul", "maps.mul", "m/maps"}, {}, ""},
      {{"a/x.mul", "a/y.mul", "a/b/z.mul"}, {}, ""},
      {{"maps"}, {"maps/x.mul"}, ""},  // one list or the other is placed, never both
  };
  auto files = [](const std::vector<std::string>& paths) {
    std::vector<PatchFile> out;
    for (const auto& p : paths) out.push_back(PatchFile{p, 0, "", {}});
    return out;
  };
  for (const Case& c : cases) {
    Manifest m;
    m.patch = files(c.patch);
    if (!c.verdata.empty()) m.verdata = VerdataSet{{}, files(c.verdata)};
    auto r = sync::check_nesting(m);
    const std::string got = r ? "" : r.error().message();
    EXPECT_EQ(got, c.error) << ::testing::PrintToString(c.patch) << " "
                            << ::testing::PrintToString(c.verdata);
  }
}

// Such a manifest is refused by update and by repair before the client, the base clone or any
// part file is written: only the manifest is asked for, in either order of the two entries.
TEST(Update, FileThatIsAlsoAFolderIsRefusedBeforeAnythingIsWritten) {
  for (bool file_first : {false, true}) {
    for (bool repair : {false, true}) {
      SCOPED_TRACE(std::string(file_first ? "zz first" : "zz last") +
                   (repair ? " repair" : " update"));
      Install in;
      auto doc = nlohmann::ordered_json::parse(in.release.manifest_text);
      auto& list = doc["patch"];
      nlohmann::ordered_json copy;
      for (const auto& f : list)
        if (f["path"] == "multi.mul") copy = f;
      ASSERT_TRUE(copy.is_object());
      copy["path"] = "zz";  // zz/third.mul is listed too
      if (file_first)
        list.insert(list.begin(), copy);
      else
        list.push_back(copy);
      in.server->put("/live/manifest.json", doc.dump(2));

      auto refusal = [](const auto& r) { return r ? std::string("(done)") : r.error().message(); };
      const std::string error = repair ? refusal(in.l.repair(in.rec.fn())) : refusal(in.update());
      EXPECT_EQ(error, "path `zz` is both a file and the folder of `zz/third.mul`");
      EXPECT_EQ(in.written(), std::vector<std::string>{"launcher.lock"});
      EXPECT_EQ(in.server->total_requests(), 1);  // the manifest only
    }
  }
}

// Links that someone put inside the data folder are replaced, never written through: a
// dangling link where a base file goes, a link where a part file is made, a link where a
// folder of patch files is, a link in place of a client file and of the client's log. Nothing
// outside is written or created.
TEST(Update, LinksInsideTheDataFolderAreReplacedNotWrittenThrough) {
  Install in;
  ASSERT_TRUE(in.update());
  const fs::path out = in.t / "outside";
  write_file(out / "victim", "keep");
  write_file(out / "dll", "outside dll");
  write_file(out / "log", "outside log");
  fs::create_directories(out / "folder");
  auto outside = [&] {
    std::vector<std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(out))
      seen.push_back(fs::relative(e.path(), out).string() + "=" +
                     (e.is_regular_file() ? read_file(e.path()) : std::string("<dir>")));
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  const auto before = outside();

  fs::remove(in.game() / "anim.mul");
  fs::create_symlink(out / "anim.mul", in.game() / "anim.mul");  // dangling
  write_file(in.game() / "map0.mul", "damaged");
  fs::create_symlink(out / "victim", in.game() / "map0.mul.part");
  fs::remove_all(in.game() / "zz");
  fs::create_symlink(out / "folder", in.game() / "zz");
  fs::remove(in.l.layout.cuo() / "cuo");
  fs::create_symlink(out / "dll", in.l.layout.cuo() / "cuo");
  in.l.state.cuo_sha.clear();  // the client is unpacked again
  fs::remove(in.l.layout.logs() / "classicuo.log");
  fs::create_symlink(out / "log", in.l.layout.logs() / "classicuo.log");

  auto repaired = in.l.repair(in.rec.fn());
  ASSERT_TRUE(repaired) << repaired.error().full();
  EXPECT_EQ(*repaired, 2u);  // map0.mul and zz/third.mul
  auto played = in.l.play(in.rec.fn());
  ASSERT_TRUE(played) << played.error().full();
  int status = 0;
  ASSERT_GT(::waitpid(-1, &status, 0), 0);

  EXPECT_EQ(outside(), before);
  for (const fs::path& p :
       {in.game() / "anim.mul", in.game() / "map0.mul", in.game() / "zz" / "third.mul",
        in.l.layout.cuo() / "TestShard", in.l.layout.logs() / "classicuo.log"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(in.game() / "zz")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(in.game() / "map0.mul.part")));
  EXPECT_EQ(read_file(in.game() / "anim.mul"), "content of anim.mul");
  EXPECT_EQ(read_file(in.game() / "map0.mul"), read_file(in.src / "map0.mul"));
  EXPECT_EQ(read_file(in.game() / "zz" / "third.mul"), read_file(in.src / "zz" / "third.mul"));
  // The unpacked client file, named after the shard.
  EXPECT_EQ(read_file(in.l.layout.cuo() / "TestShard"), read_file(in.t / "client" / "cuo"));
  EXPECT_NE(read_file(in.l.layout.logs() / "classicuo.log").find("args=0"), std::string::npos);
}

// The lock lives in the Launcher's own operations, so the window's commands get it as the
// command line does: while another holder has the data folder, update, repair and play stop at
// once without a request or a report.
TEST(Update, OperationsThatChangeTheInstallationTakeTheDataFolderLock) {
  Install in;
  Launcher other{in.l.layout, State{}, Config{}};
  auto held = other.lock_data();
  ASSERT_TRUE(held) << held.error().full();
  const std::string busy = "Başka bir başlatıcı şu anda güncelliyor";
  auto u = in.update();
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message(), busy);
  auto r = in.l.repair(in.rec.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), busy);
  auto p = in.l.play(in.rec.fn());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), busy);
  EXPECT_EQ(in.server->total_requests(), 0);
  EXPECT_TRUE(in.rec.seen.empty());

  held = files::FolderLock();  // released: the next update runs
  ASSERT_TRUE(in.update());
}

// Two launchers on one data folder in turn, as the window opened before a command-line run
// installed: once it holds the lock it plans from what state.json holds now, so its update
// requests nothing but the manifest, and so does its preview.
TEST(Update, ASecondLauncherFindsWhatTheFirstInstalled) {
  Install in;
  Launcher window{in.l.layout, State{}, in.l.config};
  ASSERT_TRUE(in.update());
  const int installed = in.server->total_requests();

  auto preview = window.preview();
  ASSERT_TRUE(preview) << preview.error().full();
  EXPECT_TRUE(preview->plan.files.empty());
  EXPECT_EQ(window.state, in.saved());

  Recorder rec;
  auto r = window.update(rec.fn());
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(rec.phases(), (Phases{"manifest", "patch", "ready"}));  // no client, no base clone
  EXPECT_EQ(in.server->total_requests(), installed + 2);            // the two manifests only
  EXPECT_EQ(window.state, in.saved());
}

// A repair by the other launcher checks and forgets on top of what the first installed: only
// the damaged file is fetched, the client is kept, and the saved record keeps the install.
TEST(Update, ASecondLauncherRepairsOnTopOfWhatTheFirstInstalled) {
  Install in;
  Launcher window{in.l.layout, State{}, in.l.config};
  ASSERT_TRUE(in.update());
  const std::string archive = "/" + in.release.manifest.cuo_artifact()->url;
  const auto& patch = in.release.manifest.patch;
  write_file(in.game() / patch[1].path, "damaged");
  std::vector<int> chunks;
  for (const auto& f : patch) chunks.push_back(in.chunk_requests(f));

  Recorder rec;
  auto count = window.repair(rec.fn());
  ASSERT_TRUE(count) << count.error().full();
  EXPECT_EQ(*count, 1u);
  EXPECT_FALSE(rec.has("client"));
  EXPECT_TRUE(rec.has("base"));  // a repair clones the base files again
  EXPECT_EQ(in.server->requests(archive), 1);
  EXPECT_EQ(in.chunk_requests(patch[0]), chunks[0]);
  EXPECT_GT(in.chunk_requests(patch[1]), chunks[1]);
  EXPECT_EQ(in.chunk_requests(patch[2]), chunks[2]);
  EXPECT_EQ(read_file(in.game() / patch[1].path), read_file(in.src / patch[1].path));
  State s = in.saved();
  EXPECT_EQ(s.cuo_sha, in.l.state.cuo_sha);
  EXPECT_EQ(s.files, in.l.state.files);
  EXPECT_EQ(s.manifest_generated, "2027-01-01T00:00:00Z");
}

// What another launcher saved replaces the state in memory, a file that cannot be parsed
// counts as nothing installed, and while the file stays as this launcher left it the state in
// memory stays too, with what a failed update left unsaved.
TEST(Update, RefreshTakesTheFileOnlyWhenAnotherLauncherChangedIt) {
  Install in;
  ASSERT_TRUE(in.update());
  const fs::path file = in.l.layout.root / "state.json";
  in.l.state.cuo_sha = "left unsaved";
  in.l.refresh_state();
  EXPECT_EQ(in.l.state.cuo_sha, "left unsaved");

  State other = in.saved();
  other.manifest_generated = "2027-02-02T00:00:00Z";
  ASSERT_TRUE(other.save(file));
  in.l.refresh_state();
  EXPECT_EQ(in.l.state, other);

  write_file(file, "{not json");
  in.l.refresh_state();
  EXPECT_EQ(in.l.state, State{});
  in.l.state.base_from = "kept";
  in.l.refresh_state();  // unchanged since
  EXPECT_EQ(in.l.state.base_from, "kept");
}
