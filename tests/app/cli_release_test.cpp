// The built program against a release published with the release publisher: update, a word in
// other letter case, repair and play, each byte for byte where the command line fixes the text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/fake_uo.hpp"
#include "support/http_server.hpp"
#include "support/publisher.hpp"
#include "support/served_release.hpp"
#include "support/temp_dir.hpp"

namespace varnok::test {
namespace {

namespace fs = std::filesystem;

// The served release in a temporary folder of its own, with the home folder below it.
struct Installed : TempDir, ServedRelease {
  Installed() : ServedRelease(path(), path() / "home") {}
};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(CliRelease, UpdateThenRepairThenPlay) {
  Installed env;
  const fs::path log = env.root / "logs/classicuo.log";

  ChildResult first = env.run("update");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(ends_with(first.out,
                        "  [100%] patch     2 dosya güncellendi\n"
                        "  [100%] ready     Hazır\n\nTamam.\n"))
      << first.out;
  EXPECT_EQ(read_file(env.root / "client/sub/b.mul"), std::string(7000, 'b'));

  // "Play" is no word of its own: the update runs and the client is not started.
  ChildResult upper = env.run("Play");
  ASSERT_EQ(upper.status, 0) << upper.err;
  EXPECT_TRUE(ends_with(upper.out,
                        "  [100%] patch     Dosyalar güncel\n"
                        "  [100%] ready     Hazır\n\nTamam.\n"))
      << upper.out;
  EXPECT_FALSE(fs::exists(log));

  fs::remove(env.root / "client/a.mul");
  ChildResult repair = env.run("repair");
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_NE(repair.out.find("  [  0%] patch     Denetleniyor: a.mul\n"
                            "  [ 50%] patch     Denetleniyor: sub/b.mul\n"),
            std::string::npos)
      << repair.out;
  EXPECT_TRUE(ends_with(repair.out, "  [100%] ready     Hazır\n\n1 bozuk dosya\n\nTamam.\n"))
      << repair.out;
  EXPECT_EQ(read_file(env.root / "client/a.mul"), std::string(5000, 'a'));

  ChildResult play = env.run("play");
  ASSERT_EQ(play.status, 0) << play.err;
  EXPECT_TRUE(ends_with(play.out, "  [100%] ready     Hazır\n\nTamam.\n")) << play.out;
  EXPECT_TRUE(fs::exists(log)) << "the client's log is made before it starts";
  EXPECT_TRUE(fs::exists(env.root / "ClassicUO/settings.json"));
}

// A game file replaced by a FIFO (a blocking open would wait for a writer for ever) or by a link
// to /dev/zero (reads never end): status, update and repair end, the file counts as missing, and
// the update puts the release's regular file in its place instead of writing through it.
TEST(CliRelease, AFifoOrADeviceInAGameFilesPlaceIsReplacedByTheReleasesFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  const auto limit = std::chrono::seconds(30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installed env;
    ASSERT_EQ(env.run("update").status, 0);
    const fs::path a = env.root / "client/a.mul";
    auto put_odd_file = [&] {
      fs::remove(a);
      c.make(a);
    };
    auto holds_release_file = [&] {
      struct stat st {};
      return ::lstat(a.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
             read_file(a) == std::string(5000, 'a');
    };

    put_odd_file();
    ChildResult status = env.run("status", limit);
    ASSERT_FALSE(status.timed_out) << "status did not end";
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find(" · 1 dosya güncellenecek · "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(" inecek · 0 yerelden\n"), std::string::npos) << status.out;

    ChildResult update = env.run("update", limit);
    ASSERT_FALSE(update.timed_out) << "update did not end";
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_NE(update.out.find("  [100%] patch     1 dosya güncellendi\n"), std::string::npos)
        << update.out;
    EXPECT_TRUE(holds_release_file());

    put_odd_file();
    ChildResult repair = env.run("repair", limit);
    ASSERT_FALSE(repair.timed_out) << "repair did not end";
    EXPECT_EQ(repair.status, 0) << repair.err;
    EXPECT_TRUE(ends_with(repair.out, "\n1 bozuk dosya\n\nTamam.\n")) << repair.out;
    EXPECT_TRUE(holds_release_file());
  }
}

// play refreshes the launcher's keys in the client's own settings file and keeps the player's.
TEST(CliRelease, PlayWritesTheClientSettings) {
  Installed env;
  write_file(env.root / "config.json", "{\"uo_dir\": \"" + env.uo.string() +
                                           "\", \"account\": \"  Ali \", \"base_url\": \"" +
                                           env.server->base_url() + "\"}");
  write_file(env.root / "ClassicUO/settings.json",
             R"({"fps": 144, "window": {"y": 2, "x": -0, "scale": 1e-7}, "plugins": ["x.dll"],
                 "username": "old", "shard_icon": "old.png"})");
  auto vars = clean_env(env.home);
  vars["VARNOK_SUNUCU"] = " 10.0.0.5 ";
  ChildResult play = run_child(VARNOK_LAUNCHER_BIN, {"--cli", "play"}, vars);
  ASSERT_EQ(play.status, 0) << play.err;
  EXPECT_EQ(read_file(env.root / "ClassicUO/settings.json"), R"({
  "clientversion": "7.0.95.0",
  "encryption": 0,
  "fps": 144,
  "ignore_relay_ip": true,
  "ip": "10.0.0.5",
  "lang": "tur",
  "last_server_name": "Test Shard",
  "password": "",
  "plugins": [
    "x.dll"
  ],
  "port": 2593,
  "saveaccount": true,
  "shard_branding": true,
  "shard_discord": "",
  "shard_icon": "varnok-icon.png",
  "shard_name": "Test Shard",
  "shard_website": "",
  "ultimaonlinedirectory": ")" + (env.root / "client").string() +
                                                                 R"(",
  "use_verdata": false,
  "username": "Ali",
  "window": {
    "scale": 1e-7,
    "x": -0.0,
    "y": 2
  }
})");
  EXPECT_FALSE(fs::exists(env.root / "ClassicUO/settings.json.tmp"));
  EXPECT_TRUE(fs::exists(env.root / "ClassicUO/varnok-icon.png"));
}

TEST(CliRelease, FailedUpdateKeepsItsProgressLinesAndShowsTheOutermostMessage) {
  Installed env;
  const std::string h = env.release.manifest.patch[0].chunks[0].h;
  env.server->put("/chunks/" + h.substr(0, 2) + "/" + h + ".zst", "not a zstd frame");
  ChildResult r = env.run("update");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, "  [100%] base      \n")) << r.out;
  // The decoder's own complaint is the cause beneath; only the outer message is printed.
  EXPECT_EQ(r.err, "\nHata: parça açılamadı\n");
}

// A second launcher on the same data folder, started while the first is rebuilding a patch
// file, refuses at once and touches nothing; status still reads; the first completes with
// the right content.
TEST(CliRelease, SecondLauncherOnTheSameFolderRefusesWhileTheFirstUpdates) {
  Installed env;
  const std::string h = env.release.manifest.patch[1].chunks[0].h;
  const std::string chunk = "/" + chunk::object_path(h);
  env.server->fault(chunk, Fault::stalled(1));

  ChildResult first;
  std::thread runner([&] { first = env.run("update"); });
  ASSERT_TRUE(env.server->wait_requests(chunk, 1, std::chrono::seconds(30)));

  const auto before = env.server->total_requests();
  ChildResult second = env.run("update");
  ChildResult repair = env.run("repair");
  ChildResult status = env.run("status");
  env.server->release_stalled();
  runner.join();

  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "\nHata: Başka bir başlatıcı şu anda güncelliyor\n");
  EXPECT_EQ(repair.status, 1);
  EXPECT_EQ(repair.err, "\nHata: Başka bir başlatıcı şu anda güncelliyor\n");
  EXPECT_EQ(status.status, 0) << status.err;
  // Only status asked the server for anything (the manifest).
  EXPECT_EQ(env.server->total_requests(), before + 1);

  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(ends_with(first.out, "\nTamam.\n"));
  EXPECT_EQ(read_file(env.root / "client/a.mul"), std::string(5000, 'a'));
  EXPECT_EQ(read_file(env.root / "client/sub/b.mul"), std::string(7000, 'b'));
  EXPECT_FALSE(fs::exists(env.root / "client/sub/b.mul.part"));
}

// Every file that replaces another by a rename (patch files, state.json, config.json, the
// client's settings) is flushed to the disk before the rename and its folder after it, as the
// system calls of a first update and a play show.
TEST(CliRelease, EveryReplacingRenameIsFlushedBeforeAndItsFolderAfter) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is missing";
  Installed env;
  const fs::path log = env.tmp / "calls";
  ChildResult r = run_child("/usr/bin/strace",
                            {"-f", "-y", "-qq", "-e", "trace=fdatasync,fsync,rename", "-o",
                             log.string(), VARNOK_LAUNCHER_BIN, "--cli", "play"},
                            clean_env(env.home));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  {
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  auto flushed = [&](std::size_t from, std::size_t to, const std::string& path) {
    for (std::size_t i = from; i < to; ++i)
      if ((lines[i].find("fdatasync(") != std::string::npos ||
           lines[i].find("fsync(") != std::string::npos) &&
          lines[i].find("<" + path + ">) = 0") != std::string::npos)
        return true;
    return false;
  };
  std::set<std::string> renamed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto at = lines[i].find("rename(\"");
    if (at == std::string::npos) continue;
    const auto a_end = lines[i].find('"', at + 8);
    const std::string from = lines[i].substr(at + 8, a_end - at - 8);
    const auto b_at = lines[i].find('"', a_end + 1) + 1;
    const std::string to = lines[i].substr(b_at, lines[i].find('"', b_at) - b_at);
    if (!from.ends_with(".tmp") && !from.ends_with(".part")) continue;
    renamed.insert(fs::path(to).filename().string());
    EXPECT_TRUE(flushed(0, i, from)) << "not flushed before its rename: " << from;
    EXPECT_TRUE(flushed(i + 1, lines.size(), fs::path(to).parent_path().string()))
        << "folder not flushed after the rename: " << to;
  }
  EXPECT_EQ(renamed, (std::set<std::string>{"a.mul", "b.mul", "config.json", "settings.json",
                                            "state.json"}));
}

// Every entry below dir with the content of each regular file, for a before/after comparison.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] =
        e.is_regular_file() ? read_file(e.path()) : std::string("<dir>");
  return out;
}

// status plans the set that the next update would choose (the verdata set when the player's
// files match its fingerprints) and leaves the data folder as the opening left it: the
// fingerprints it computed are not saved, nothing is downloaded or removed.
TEST(CliRelease, StatusPlansTheChosenSetAndWritesNothingBeyondTheOpening) {
  for (bool matching : {true, false}) {
    TempDir tmp;
    const fs::path home = tmp / "home", root = home / "Library/Application Support/Varnok";
    const fs::path uo = tmp / "uo";
    make_uo_dir(uo);
    write_file(uo / "art.mul", "the player's art");
    write_file(tmp / "src/map0.mul", std::string(9000, 'm'));
    write_file(tmp / "src/statics0.mul", std::string(3000, 's'));
    write_file(tmp / "verdata/verdata.mul", std::string(2000, 'v'));
    PublishOptions options;
    options.verdata_dir = tmp / "verdata";
    options.verdata_requires = {
        {"ART.MUL", 16, sha256_hex(matching ? "the player's art" : "another art")}};
    Release release = publish(tmp / "src", tmp / "site", options);
    HttpServer server(release.dir);
    const auto& planned = matching ? release.manifest.verdata->patch : release.manifest.patch;
    std::uint64_t bytes = 0;
    for (const auto& f : planned)
      for (const auto& c : f.chunks) bytes += c.z;  // distinct contents: no chunk repeats

    auto env = clean_env(home);
    auto run_status = [&] { return run_child(VARNOK_LAUNCHER_BIN, {"--cli", "status"}, env); };
    write_file(root / "config.json", "{\"uo_dir\": \"" + uo.string() + "\", \"base_url\": \"" +
                                         server.base_url() + "\"}");
    const auto uo_before = tree(uo);

    ChildResult r = run_status();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "profil   : " + root.string() + "\nyayın    : " + server.base_url() +
                         " (live)\nUO       : " + uo.string() + "\n\nyayın " +
                         release.manifest.generated + " · " + std::to_string(planned.size()) +
                         " dosya güncellenecek · " + std::to_string(bytes) +
                         " inecek · 0 yerelden\n\nTamam.\n")
        << matching;
    const auto after_first = tree(root);
    EXPECT_EQ(after_first,
              (std::map<std::string, std::string>{{"ClassicUO", "<dir>"},
                                                  {"cache", "<dir>"},
                                                  {"client", "<dir>"},
                                                  {"config.json", after_first.at("config.json")},
                                                  {"logs", "<dir>"}}));
    EXPECT_EQ(server.total_requests(), 1);

    // A second status sees the same folder and leaves it the same again.
    ChildResult again = run_status();
    EXPECT_EQ(again.out, r.out);
    EXPECT_EQ(tree(root), after_first);
    EXPECT_EQ(tree(uo), uo_before);
  }
}

// state.json exactly as the writer lays it out after an update.
std::string state_text(const Release& release, const std::map<std::string, std::string>& files,
                       const fs::path& uo, const std::string& mode, const fs::path& art,
                       std::int64_t mtime, const std::string& art_sha) {
  std::string out = "{\n  \"manifest_generated\": \"" + release.manifest.generated +
                    "\",\n  \"cuo_version\": \"1.0.0\",\n  \"cuo_sha\": \"" +
                    sha256_hex(read_file(release.client_zip)) + "\",\n  \"files\": {\n";
  std::size_t i = 0;
  for (const auto& [path, sha] : files)
    out += "    \"" + path + "\": \"" + sha + "\"" + (++i < files.size() ? ",\n" : "\n");
  out += "  },\n  \"base_from\": \"" + uo.string() + "\",\n  \"patch_mode\": \"" + mode +
         "\",\n  \"fp_cache\": {\n    \"" + art.string() + "\": [\n      16,\n      " +
         std::to_string(mtime) + ",\n      \"" + art_sha + "\"\n    ]\n  }\n}";
  return out;
}

// Through the command line: the verdata set for matching files, then the full set once the
// player's file changes; each run leaves the game folder and state.json exactly as expected.
TEST(CliRelease, SwitchBetweenTheSetsLeavesExactFoldersAndState) {
  TempDir tmp;
  const fs::path home = tmp / "home", root = home / "Library/Application Support/Varnok";
  const fs::path uo = tmp / "uo", art = uo / "art.mul";
  make_uo_dir(uo);
  write_file(art, "the player's art");
  write_file(uo / "map0.mul", "the player's map");
  write_file(uo / "map1.mul", "facet one");
  write_file(uo / "map0LegacyMUL.uop", "superseded");
  write_file(uo / "verdata.mul", "the player's verdata");
  write_file(tmp / "src/map0.mul", std::string(9000, 'm'));
  write_file(tmp / "src/sub/statics0.mul", std::string(3000, 's'));
  write_file(tmp / "verdata/verdata.mul", std::string(2000, 'v'));
  write_file(tmp / "client/cuo", "#!/bin/sh\n");
  PublishOptions options;
  options.client_dir = tmp / "client";
  options.verdata_dir = tmp / "verdata";
  options.verdata_requires = {{"ART.MUL", 16, sha256_hex("the player's art")}};
  Release release = publish(tmp / "src", tmp / "site", options);
  HttpServer server(release.dir);
  write_file(root / "config.json",
             "{\"uo_dir\": \"" + uo.string() + "\", \"base_url\": \"" + server.base_url() + "\"}");
  const auto env = clean_env(home);
  auto set_time = [&](std::int64_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, art.c_str(), times, 0), 0);
  };
  std::map<std::string, std::string> base;
  for (const auto& [rel, content] : tree(uo))
    if (rel != "map1.mul" && rel != "map0LegacyMUL.uop") base[rel] = content;

  set_time(1900000000);
  ChildResult first = run_child(VARNOK_LAUNCHER_BIN, {"--cli", "update"}, env);
  ASSERT_EQ(first.status, 0) << first.err;
  auto expected = base;
  expected["map0LegacyMUL.uop"] = "superseded";  // only the full set's map0.mul replaces it
  expected["verdata.mul"] = std::string(2000, 'v');
  EXPECT_EQ(tree(root / "client"), expected);
  const auto& vset = release.manifest.verdata->patch;
  EXPECT_EQ(read_file(root / "state.json"),
            state_text(release, {{"verdata.mul", vset[0].sha256}}, uo, "verdata", art, 1900000000,
                       sha256_hex("the player's art")));

  write_file(art, "the player's ART");
  set_time(2000000000);
  ChildResult second = run_child(VARNOK_LAUNCHER_BIN, {"--cli", "update"}, env);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("base "), std::string::npos) << second.out;
  expected = base;
  expected["art.mul"] = "the player's ART";
  expected["map0.mul"] = std::string(9000, 'm');
  expected["sub"] = "<dir>";
  expected["sub/statics0.mul"] = std::string(3000, 's');
  // The switch cleared map0LegacyMUL.uop and verdata.mul; the player's own verdata.mul is
  // cloned again.
  EXPECT_EQ(tree(root / "client"), expected);
  const auto& full = release.manifest.patch;
  EXPECT_EQ(read_file(root / "state.json"),
            state_text(release, {{full[0].path, full[0].sha256}, {full[1].path, full[1].sha256}},
                       uo, "full", art, 2000000000, sha256_hex("the player's ART")));
}

}  // namespace
}  // namespace varnok::test
