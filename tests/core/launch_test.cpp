/*
 * Checks how the client is prepared and started: write_settings merges the shard's data into the
 * player's settings.json and puts the icon beside it, and launch starts a program whose output
 * goes to classicuo.log. Most settings tests go through settings_after, which starts from an
 * emptied folder and returns the parsed file; where the exact text matters, the file is read as
 * bytes. The started program runs on its own, so the tests call wait_for before they read its log.
 */
#include "varnok/client/launch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace varnok;
using Json = nlohmann::json;
using namespace std::string_literals;
using test::read_file;
using test::TempDir;
using test::write_file;

namespace {

// Website, Discord and link colour stay unset here, so tests can see what is written for absent
// options.
Manifest sample_manifest() {
  Manifest m;
  m.shard.name = "Varnok";
  m.shard.host = "game.varnok.example";
  m.shard.port = 2593;
  m.shard.client_version = "7.0.95.0";
  m.shard.encryption = 0;
  return m;
}

Json settings_after(const fs::path& cuo, std::optional<std::string> old_file, const Manifest& m,
                    std::optional<std::string> account = std::nullopt,
                    std::optional<std::string> host = std::nullopt) {
  // Wiping the folder makes the outcome depend on old_file alone; without one, the call sees no
  // earlier settings.
  fs::remove_all(cuo);
  if (old_file) write_file(cuo / "settings.json", *old_file);
  auto path = launch::write_settings(cuo, "/game/folder", m, account, host);
  EXPECT_TRUE(path) << path.error().full();
  EXPECT_EQ(*path, cuo / "settings.json");
  // No temporary file may be left beside the finished one.
  EXPECT_FALSE(fs::exists(cuo / "settings.json.tmp"));
  return Json::parse(read_file(cuo / "settings.json"));
}

}  // namespace

TEST(Launch, ShardIconIsA1024RgbaPng) {
  const auto& png = launch::SHARD_ICON_PNG;
  // A PNG starts with an 8-byte signature and a 25-byte IHDR chunk (length 4, type 4, data 13,
  // checksum 4), 33 bytes together. With more than that present, the indexes below stay in range.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()), 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()) + 12, 4), "IHDR");
  // PNG stores integers with the high byte first: 00 00 04 00 is 4 << 8 = 1024. Width is at offset
  // 16 and height at 20, right after the chunk type at 12.
  auto be32 = [&](std::size_t at) {
    return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
  };
  EXPECT_EQ(be32(16), 1024);
  EXPECT_EQ(be32(20), 1024);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // colour type RGBA
  // The embedded icon must be as long as the file in the source tree; just the sizes are compared.
  EXPECT_EQ(fs::file_size(fs::path(VARNOK_SOURCE_DIR) / "app/icons/varnok-icon.png"), png.size());
}

TEST(Launch, WriteSettingsExactFile) {
  TempDir t;
  Manifest m = sample_manifest();
  m.shard.website = "https://varnok.example";
  m.shard.link_color = "#e9bc63";
  fs::create_directories(t / "cuo");
  // The account is trimmed ("  Ali " becomes "Ali"), and giving one also adds "saveaccount". The
  // comparison covers key order, the two-space indent, the unescaped "ğ" and the missing newline
  // at the end.
  ASSERT_TRUE(launch::write_settings(t / "cuo", "/game/ğ", m, "  Ali ", std::nullopt));
  EXPECT_EQ(read_file(t / "cuo" / "settings.json"),
            R"({
  "clientversion": "7.0.95.0",
  "encryption": 0,
  "fps": 60,
  "ignore_relay_ip": true,
  "ip": "game.varnok.example",
  "lang": "tur",
  "last_server_name": "Varnok",
  "password": "",
  "plugins": [],
  "port": 2593,
  "saveaccount": true,
  "shard_branding": true,
  "shard_discord": "",
  "shard_icon": "varnok-icon.png",
  "shard_link_color": "#e9bc63",
  "shard_name": "Varnok",
  "shard_website": "https://varnok.example",
  "ultimaonlinedirectory": "/game/ğ",
  "use_verdata": false,
  "username": "Ali"
})");
  std::string icon = read_file(t / "cuo" / "varnok-icon.png");
  EXPECT_EQ(icon, std::string(reinterpret_cast<const char*>(launch::SHARD_ICON_PNG.data()),
                              launch::SHARD_ICON_PNG.size()));
}

TEST(Launch, WriteSettingsEdgeCases) {
  TempDir t;
  fs::path cuo = t / "cuo";
  Manifest m = sample_manifest();

  // The old file mixes keys the player owns, which must survive, with "ip", which the manifest
  // overrides.
  Json kept = settings_after(
      cuo, R"({"fps": 144, "password": "secret", "ip": "1.2.3.4", "zoom": {"b": 1, "a": [2]},
               "username": "old", "shard_link_color": "red"})",
      m);
  EXPECT_EQ(kept["fps"], 144);
  EXPECT_EQ(kept["password"], "secret");
  EXPECT_EQ(kept["ip"], "game.varnok.example");
  EXPECT_EQ(kept["zoom"], Json::parse(R"({"a": [2], "b": 1})"));
  EXPECT_EQ(kept["username"], "old");  // no account given: the old one stays
  EXPECT_FALSE(kept.contains("saveaccount"));
  // An unset link colour leaves the old value alone, while an unset website or Discord link is
  // written as an empty string.
  EXPECT_EQ(kept["shard_link_color"], "red");
  EXPECT_EQ(kept["shard_website"], "");
  EXPECT_EQ(kept["shard_discord"], "");
  // Nested keys are written in ascending order too.
  EXPECT_NE(read_file(cuo / "settings.json").find("\"a\": [\n      2\n    ],\n    \"b\": 1"),
            std::string::npos);

  // A byte order mark, or zero bytes after the object (a file padded after a crash), are not
  // JSON either.
  for (std::string junk : {"[1, 2]"s, "42"s, "null"s, "{\"fps\": "s, ""s,
                           "\xEF\xBB\xBF{\"fps\": 1}"s, "{\"fps\": 1}\0\0"s}) {
    // Text that is no JSON object counts as no file, so "fps" falls back to 60. The s suffix on
    // the literals keeps the zero bytes of the last entry, which a plain C string would cut off.
    Json fresh = settings_after(cuo, junk, m);
    // The exact file above has 20 keys. No account drops "username" and "saveaccount", and no link
    // colour drops "shard_link_color", which leaves 17.
    EXPECT_EQ(fresh.size(), 17u) << junk;
    EXPECT_EQ(fresh["fps"], 60) << junk;
  }

  // An account of spaces counts as none. A given host is trimmed, tabs and newlines included, and
  // takes precedence over the manifest's.
  Json spaces = settings_after(cuo, std::nullopt, m, "   ", " \t10.0.0.5 \n");
  EXPECT_FALSE(spaces.contains("username"));
  EXPECT_FALSE(spaces.contains("saveaccount"));
  EXPECT_EQ(spaces["ip"], "10.0.0.5");
  // A blank host falls back to the manifest's instead of writing an empty "ip".
  Json blank_host = settings_after(cuo, std::nullopt, m, std::nullopt, "    ");
  EXPECT_EQ(blank_host["ip"], "game.varnok.example");

  m.shard.discord = "https://discord.example/x";
  EXPECT_EQ(settings_after(cuo, std::nullopt, m)["shard_discord"], "https://discord.example/x");
}

// Numbers the player's file already holds are written back in the shortest form that reads
// back the same: plain decimals up to sixteen integer digits or five leading zeros, else an
// exponent without "+" or leading zeros.
TEST(Launch, SettingsNumbersKeepTheirShortestForm) {
  TempDir t;
  fs::path cuo = t / "cuo";
  // 1e15 has sixteen integer digits and is written out, while 1e16 has seventeen and keeps its
  // exponent. 1.5e-5 becomes 0.000015, with five zeros counting the one before the point. A bare
  // -0 turns into -0.0, as an integer could not hold the sign, but "-0" inside a string must stay
  // untouched.
  write_file(cuo / "settings.json",
             R"({"n": {"a": 1e300, "b": 1e15, "c": 1.5e-5, "d": 0.25, "e": 1.0, "f": -2.5e-7,
                 "g": 123456789012345678901.0, "h": 1e16, "i": -0.001, "j": 18446744073709551615,
                 "k": -9223372036854775808, "l": 2E-1, "m": [-0, "-0", 0, -0.0, -0e1, "\"-0", 1e-0, 2E-0]}})");
  ASSERT_TRUE(launch::write_settings(cuo, "/g", sample_manifest(), std::nullopt, std::nullopt));
  std::string text = read_file(cuo / "settings.json");
  // Compared as text, because parsing the file would hide how the numbers are spelled.
  EXPECT_NE(text.find(R"("n": {
    "a": 1e300,
    "b": 1000000000000000.0,
    "c": 0.000015,
    "d": 0.25,
    "e": 1.0,
    "f": -2.5e-7,
    "g": 1.2345678901234568e20,
    "h": 1e16,
    "i": -0.001,
    "j": 18446744073709551615,
    "k": -9223372036854775808,
    "l": 0.2,
    "m": [
      -0.0,
      "-0",
      0,
      -0.0,
      -0.0,
      "\"-0",
      1.0,
      2.0
    ]
  },)"),
            std::string::npos)
      << text;
}

// Up to 127 levels of nesting are read; deeper files count as unreadable instead of
// exhausting the stack.
TEST(Launch, SettingsNestingLimit) {
  TempDir t;
  fs::path cuo = t / "cuo";
  auto nested = [](std::size_t levels) {
    // The outer object is one level itself, so nested(127) holds 126 arrays.
    return R"({"fps": 1, "deep": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
           "}";
  };
  Manifest m = sample_manifest();
  Json kept = settings_after(cuo, nested(127), m);
  EXPECT_EQ(kept["fps"], 1);
  // One level over the limit: the file's "fps" of 1 is lost and the default 60 appears.
  EXPECT_EQ(settings_after(cuo, nested(128), m)["fps"], 60);
  EXPECT_EQ(settings_after(cuo, nested(200000), m)["fps"], 60);
}

TEST(Launch, IconFailureCostsOnlyItsKey) {
  TempDir t;
  fs::path cuo = t / "cuo";
  write_file(cuo / "settings.json", R"({"shard_icon": "old.png"})");
  fs::create_directories(cuo / "varnok-icon.png");  // a folder in the icon's place
  auto path = launch::write_settings(cuo, "/g", sample_manifest(), std::nullopt, std::nullopt);
  ASSERT_TRUE(path);
  // The icon cannot be written over a folder, yet the call succeeds and the old "shard_icon"
  // stays.
  EXPECT_EQ(Json::parse(read_file(*path))["shard_icon"], "old.png");
}

TEST(Launch, WriteSettingsFailsWhenFolderCannotBeMade) {
  TempDir t;
  // A plain file stands where a parent folder is needed, so no folder can be made below it.
  write_file(t / "file", "x");
  auto r = launch::write_settings(t / "file" / "cuo", "/g", sample_manifest(), std::nullopt,
                                  std::nullopt);
  EXPECT_FALSE(r);
}

TEST(Launch, NeedsRosettaIsFalseHere) {
  EXPECT_FALSE(launch::needs_rosetta("/bin/sh"));
}

namespace {

int wait_for(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  // A program ended by a signal has no exit code and gives -1, which cannot be taken for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Launch, StartsClientWithLogAndExecuteBits) {
  TempDir t;
  fs::path cuo = t / "cuo", logs = t / "logs" / "deeper";
  // The script writes to both output streams, so the log shows that both are captured, along with
  // the working directory and an empty argument list.
  write_file(cuo / "client.sh", "#!/bin/sh\necho \"cwd=$(pwd) args=$#\"\necho oops >&2\n");
  // Without execute bits the script could not start; launch has to add them, giving 0755.
  fs::permissions(cuo / "client.sh", fs::perms(0644));
  // The old log is longer than the new output, so leftovers would show if it were not emptied
  // first.
  write_file(logs / "classicuo.log", "an older run's output that is much longer\n");

  auto child = launch::launch(cuo / "client.sh", cuo, logs);
  ASSERT_TRUE(child) << child.error().full();
  EXPECT_EQ(wait_for(child->pid), 0);
  EXPECT_EQ(fs::status(cuo / "client.sh").permissions(), fs::perms(0755));
  EXPECT_EQ(read_file(logs / "classicuo.log"), "cwd=" + cuo.string() + " args=0\noops\n");

  // A file the launcher holds open (without close-on-exec) does not reach the client.
  int held = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are the standard streams, which a child has anyway; a higher number is
  // needed for the check to mean something.
  ASSERT_GT(held, 2);
  // The script looks for the descriptor in /proc under its own process id, which ties this part to
  // Linux.
  write_file(cuo / "fds.sh", "#!/bin/sh\n[ -e /proc/$$/fd/" + std::to_string(held) +
                                 " ] && echo inherited || echo closed\n");
  fs::permissions(cuo / "fds.sh", fs::perms(0755));
  auto fds = launch::launch(cuo / "fds.sh", cuo, logs);
  ASSERT_TRUE(fds);
  wait_for(fds->pid);
  ::close(held);
  EXPECT_EQ(read_file(logs / "classicuo.log"), "closed\n");

  // The owner can already execute this file, so its mode must stay 0700 and not be widened to
  // 0755.
  fs::permissions(cuo / "client.sh", fs::perms(0700));
  auto again = launch::launch(cuo / "client.sh", cuo, logs);
  ASSERT_TRUE(again);
  wait_for(again->pid);
  EXPECT_EQ(fs::status(cuo / "client.sh").permissions(), fs::perms(0700));
}

TEST(Launch, StartFailureMessage) {
  TempDir t;
  write_file(t / "logs" / "classicuo.log", "old");
  fs::path exe = t / "cuo" / "missing";
  auto r = launch::launch(exe, t.path(), t / "logs");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Oyun istemcisi başlatılamadı (" + exe.string() + "): No such file or directory");
  // The log is emptied even though nothing started, so it no longer shows an earlier run.
  EXPECT_EQ(read_file(t / "logs" / "classicuo.log"), "");

  // A file that is not a program cannot start either.
  write_file(t / "cuo" / "data.bin", "\x01\x02 not a program");
  auto bad = launch::launch(t / "cuo" / "data.bin", t.path(), t / "logs");
  ASSERT_FALSE(bad);
  // Just the start of the message is compared, as the system's reason follows it.
  EXPECT_TRUE(bad.error().message().starts_with("Oyun istemcisi başlatılamadı (" +
                                                (t / "cuo" / "data.bin").string() + "): "));
}
