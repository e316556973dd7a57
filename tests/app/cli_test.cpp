// The built program run as a child process with a throwaway HOME.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "varnok/build_config.hpp"
#include "varnok/update/chunk.hpp"

namespace varnok::test {
namespace {

namespace fs = std::filesystem;

// Without the switch the window starts; the tests' environment has no display, so it stops.
const std::string kWindowLine = "launcher başlatılamadı: Cannot open display: \n";
const std::string kNoFolder = "\nHata: Önce UO Mondain's Legacy klasörünü seçin\n";

// A loopback port that nothing listens on: bound once, never listened on, then closed.
int unused_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no loopback port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A throwaway home folder with the launcher's data root below it.
struct Home {
  TempDir dir;
  std::map<std::string, std::string> env = clean_env(dir.path());

  fs::path root() const { return dir / "Library/Application Support/Varnok"; }
  void write_config(const nlohmann::json& config) const {
    write_file(root() / "config.json", config.dump(2));
  }
  ChildResult run(const std::vector<std::string>& args) const {
    return run_child(VARNOK_LAUNCHER_BIN, args, env);
  }
  std::string headers(const std::string& feed, const std::string& uo) const {
    return "profil   : " + root().string() + "\nyayın    : " + feed + "\nUO       : " + uo + "\n";
  }
};

// A release with four patch files: one missing, one present but unrecorded (its only chunk is
// local), two sharing a chunk that nobody has, and one up to date by the state's record.
struct StatusRelease {
  std::string local = "alpha content, already on disk";
  nlohmann::json manifest;

  StatusRelease() {
    const std::string x(64, '1'), y(64, '2'), z(64, '3');
    auto file = [](std::string path, std::uint64_t size, std::string sha, nlohmann::json chunks) {
      return nlohmann::json{{"path", path}, {"size", size}, {"sha256", sha}, {"chunks", chunks}};
    };
    std::string local_sha = chunk::sha256(local);
    manifest = {
        {"schema", 1},
        {"generated", "2026-12-31T23:59:00Z"},
        {"channel", "live"},
        {"shard", {{"name", "Varnok"}, {"host", "h"}, {"port", 2593}, {"client_version", "7"}}},
        {"classicuo",
         {{"version", "1"},
          {"platforms", {{"osx-x64", {{"url", "c.zip"}, {"sha256", z}, {"size", 1}}}}}}},
        {"base", {{"required", {"anim.mul"}}}},
        {"patch",
         {file("data/alpha.mul", local.size(), local_sha, {{local_sha, local.size(), 20}}),
          file("b.mul", 150, z, {{x, 100, 40}, {y, 50, 0}}), file("c.mul", 100, z, {{x, 100, 40}}),
          file("d.mul", 4, z, {{z, 4, 4}})}},
    };
  }
  // Game folder and state: alpha present but unrecorded, d present and recorded.
  void install_locally(const Home& home) const {
    write_file(home.root() / "client/data/alpha.mul", local);
    write_file(home.root() / "client/d.mul", "dddd");
    write_file(home.root() / "state.json",
               nlohmann::json{{"files", {{"d.mul", std::string(64, '3')}}}}.dump());
  }
};

TEST(Cli, WithoutTheSwitchNothingOpens) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--CLI"}, {"--cli=update"}, {"cli", "update"}, {"-cli"}};
  for (const auto& args : cases) {
    Home home;
    ChildResult r = home.run(args);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kWindowLine);
    EXPECT_FALSE(fs::exists(home.dir / "Library")) << "the data folder was opened";
  }
}

TEST(Cli, ArgumentScan) {
  StatusRelease release;
  HttpServer server;
  server.put("/live/manifest.json", release.manifest.dump());
  struct Case {
    std::vector<std::string> args;
    bool status;  // else the update runs (and stops: no folder chosen)
  };
  const Case cases[] = {
      {{"--cli"}, false},
      {{"one", "--cli", "status", "other"}, true},
      {{"--cli", "--cli"}, false},
      {{"--cli", "Play"}, false},
      {{"--cli", "STATUS"}, false},
      {{"--cli", "upgrade"}, false},
      {{"--cli", "status", "--cli", "update"}, true},
  };
  for (const auto& c : cases) {
    Home home;
    home.write_config({{"base_url", server.base_url()}});
    int before = server.total_requests();
    ChildResult r = home.run(c.args);
    std::string head = home.headers(server.base_url() + " (live)", "(seçilmedi)");
    if (c.status) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out.substr(0, head.size()), head);
      EXPECT_NE(r.out.find("\nyayın 2026-12-31T23:59:00Z · "), std::string::npos) << r.out;
      EXPECT_EQ(server.total_requests(), before + 1);
    } else {
      EXPECT_EQ(r.status, 1) << c.args.back();
      EXPECT_EQ(r.out, head);
      EXPECT_EQ(r.err, kNoFolder);
      EXPECT_EQ(server.total_requests(), before) << "the update asks nothing without a folder";
    }
  }
}

TEST(Cli, StatusPrintsThePlanAndWritesNothing) {
  StatusRelease release;
  HttpServer server;
  server.put("/beta/manifest.json", release.manifest.dump());
  Home home;
  home.env["VARNOK_KANAL"] = "beta";
  TempDir uo;  // no verdata set: the folder is not even looked at
  home.write_config({{"base_url", server.base_url() + "/"}, {"uo_dir", uo.path().string()}});
  release.install_locally(home);
  const std::string state_before = read_file(home.root() / "state.json");

  ChildResult r = home.run({"--cli", "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // b and c share chunk x (40 compressed bytes, counted once); y has no compressed size (50).
  EXPECT_EQ(r.out, home.headers(server.base_url() + "/ (beta)", uo.path().string()) +
                       "\nyayın 2026-12-31T23:59:00Z · 3 dosya güncellenecek · 90 inecek · " +
                       std::to_string(release.local.size()) + " yerelden\n\nTamam.\n");
  EXPECT_EQ(server.total_requests(), 1);
  EXPECT_EQ(read_file(home.root() / "state.json"), state_before);
  EXPECT_FALSE(fs::exists(home.root() / "client/b.mul"));
}

TEST(Cli, StatusWithTheServerDown) {
  const std::string base = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
  Home home;
  home.write_config({{"base_url", base}});
  ChildResult r = home.run({"--cli", "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, home.headers(base + " (live)", "(seçilmedi)"));
  // The outermost message only: the transport error beneath it is not printed.
  EXPECT_EQ(r.err, "\nHata: indirilemedi: " + base + "/live/manifest.json\n");
}

TEST(Cli, UpdateReportsBeforeTheRefusedRequest) {
  HttpServer server;
  server.fault("/live/manifest.json", Fault::answer(403));
  Home home;
  TempDir uo;
  home.write_config({{"base_url", server.base_url()}, {"uo_dir", uo.path().string()}});
  ChildResult r = home.run({"--cli", "update"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, home.headers(server.base_url() + " (live)", uo.path().string()) +
                       "  [  0%] manifest  Güncelleme bilgisi alınıyor\n");
  EXPECT_EQ(r.err,
            "\nHata: Güncelleme sunucusu isteği reddetti (HTTP 403). CDN'in bot koruması ya da hız "
            "sınırı engelliyor olabilir.\n" +
                server.base_url() + "/live/manifest.json\n");
  EXPECT_EQ(server.requests("/live/manifest.json"), 1);
}

// A hostile manifest: its stamp would retitle the terminal, clear it, recolour it and print a
// "Tamam." of its own; a required file's name does the same to the error message. Both reach the
// terminal escaped, on the line they belong to.
TEST(Cli, HostileManifestTextsAreShownEscaped) {
  const std::string stamp = "\x1b]0;pwn\x07\x1b[2J\x1b[31m\r\t\xc2\x9bm\n\nTamam.\n";
  const std::string shown =
      "\\x1b]0;pwn\\x07\\x1b[2J\\x1b[31m\\x0d\\x09\\u009bm\\x0a\\x0aTamam.\\x0a";
  StatusRelease release;
  release.manifest["generated"] = stamp;
  release.manifest["base"]["required"] = {"anim\x1b[2J\x07.mul"};
  HttpServer server;
  server.put("/live/manifest.json", release.manifest.dump());
  struct Case {
    std::string word;
    int status;
    std::string out_tail;  // after the header lines
    std::string err;
  };
  const Case cases[] = {
      {"status", 0, "\nyayın " + shown + " · ", ""},
      {"update", 1,
       "  [  0%] manifest  Güncelleme bilgisi alınıyor\n  [100%] manifest  " + shown + "\n",
       "\nHata: Bu klasörde eksik dosyalar var: anim\\x1b[2J\\x07.mul\n"},
  };
  for (const auto& c : cases) {
    Home home;
    TempDir uo;
    home.write_config({{"base_url", server.base_url()}, {"uo_dir", uo.path().string()}});
    ChildResult r = home.run({"--cli", c.word});
    EXPECT_EQ(r.status, c.status) << c.word << r.err;
    const std::string head = home.headers(server.base_url() + " (live)", uo.path().string());
    EXPECT_EQ(r.out.substr(0, head.size() + c.out_tail.size()), head + c.out_tail) << c.word;
    if (c.status == 0)
      EXPECT_TRUE(r.out.ends_with(" yerelden\n\nTamam.\n")) << r.out;
    else
      EXPECT_EQ(r.out, head + c.out_tail);  // nothing after the failure on standard output
    EXPECT_EQ(r.err, c.err) << c.word;
    for (const std::string& text : {r.out, r.err}) {
      EXPECT_EQ(text.find_first_of("\x1b\x07\r\t"), std::string::npos) << c.word;
      EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << c.word;
    }
  }
}

TEST(Cli, DefaultHeadersOnAFreshHome) {
  Home home;
  ChildResult r = home.run({"--cli", "update"});  // no folder: stops before any request
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, home.headers(std::string(DEFAULT_BASE_URL) + " (live)", "(seçilmedi)"));
  EXPECT_EQ(r.err, kNoFolder);
  EXPECT_TRUE(fs::exists(home.root() / "config.json"));
}

TEST(Cli, RootShownWithBytesThatAreNotUtf8Replaced) {
  TempDir tmp;
  Home home;
  home.env["HOME"] = (tmp / "ev\xff").string();
  ChildResult r = home.run({"--cli"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out.substr(0, r.out.find('\n') + 1),
      "profil   : " + (tmp / "ev\xEF\xBF\xBD/Library/Application Support/Varnok").string() + "\n");
  EXPECT_TRUE(fs::is_directory(tmp / "ev\xff/Library/Application Support/Varnok"));
}

TEST(Cli, OpenFailsWithoutHeaders) {
  TempDir tmp;
  write_file(tmp / "home-is-a-file", "x");
  struct Case {
    std::map<std::string, std::string> env;
    std::string err;
  };
  auto env = clean_env(tmp / "home-is-a-file");
  auto no_home = env;
  no_home.erase("HOME");
  const Case cases[] = {
      {env, "Açılamadı: " + (tmp / "home-is-a-file/Library/Application Support/Varnok").string() +
                " oluşturulamadı: Not a directory\n"},
      {no_home, "Açılamadı: Ev klasörü bulunamadı\n"},
  };
  for (const auto& c : cases) {
    ChildResult r = run_child(VARNOK_LAUNCHER_BIN, {"--cli", "status"}, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace varnok::test
