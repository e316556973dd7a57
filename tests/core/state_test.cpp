/*
 * Checks how Config and State go to disk as JSON and come back. The save tests compare the written
 * bytes with golden files, load the result again and check that no .tmp file is left behind. The
 * load tables feed in hand-written text, where input that is not accepted gives a default object
 * instead of an error. The last tests cover failing saves and a save that meets another process's
 * temporary file.
 */
#include "varnok/update/state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "support/temp_dir.hpp"

namespace varnok {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kGoldenDir = std::string(VARNOK_TEST_DATA) + "/golden/";

TEST(ConfigSave, GoldenBytes) {
  TempDir t;
  Config c;
  c.uo_dir = "/Users/ayşe/Ultima Online";
  c.account = "Ali \"the\" \\ \x01";
  c.channel = "";
  // Neither sub nor sub/dir exists in the new temporary folder, so save has to create the parents
  // itself.
  auto p = t / "sub/dir/config.json";
  ASSERT_TRUE(c.save(p));
  EXPECT_EQ(read_file(p), read_file(kGoldenDir + "config.json"));
  EXPECT_FALSE(std::filesystem::exists(t / "sub/dir/config.json.tmp"));
  EXPECT_EQ(Config::load(p), c);
}

TEST(StateSave, GoldenBytes) {
  TempDir t;
  State s;
  s.manifest_generated = "2026-12-01T10:00:00Z";
  s.cuo_sha = std::string(64, 'a');
  // The keys are given out of order, so the golden bytes also fix the order in which save writes
  // them.
  s.files = {{"b.mul", "bb"}, {"a.mul", "aa"}, {"sub/ç.uop", "cc"}};
  s.fp_cache["/uo/art.mul"] = {123, -5, "ff"};
  s.fp_cache["/uo/\tx"] = {0, 0, ""};
  auto p = t / "state.json";
  ASSERT_TRUE(s.save(p));
  EXPECT_EQ(read_file(p), read_file(kGoldenDir + "state.json"));
  EXPECT_EQ(State::load(p), s);
  EXPECT_FALSE(std::filesystem::exists(t / "state.json.tmp"));
}

TEST(StateSave, EmptyMapsAndDefaults) {
  EXPECT_EQ(
      State{}.to_json(),
      "{\n  \"manifest_generated\": \"\",\n  \"cuo_version\": \"\",\n  \"cuo_sha\": \"\",\n"
      "  \"files\": {},\n  \"base_from\": \"\",\n  \"patch_mode\": \"\",\n  \"fp_cache\": {}\n}");
  EXPECT_EQ(Config{}.to_json(),
            "{\n  \"uo_dir\": null,\n  \"account\": null,\n  \"base_url\": null,\n"
            "  \"channel\": null,\n  \"shard_host\": null,\n  \"dil\": null\n}");
}

TEST(ConfigLoad, Table) {
  struct Row {
    const char* text;  // nullptr: no file
    Config want;
  };
  Config en;
  en.dil = "en";
  Config pair;
  pair.uo_dir = "/uo";
  pair.account = "acc";
  // One bad part discards the whole object: a wrong type, a repeated key or text after the closing
  // brace. An array fills the fields in the order to_json writes them, so two entries set uo_dir
  // and account, while seven are too many for six fields.
  const Row rows[] = {
      {nullptr, {}},
      {R"({"dil":"en","extra":1})", en},
      {R"({"account":5})", {}},
      {R"({"dil":"en","dil":"tr"})", {}},
      {R"(["/uo","acc"])", pair},
      {R"(["/uo","acc",null,null,null,null,null])", {}},
      {R"({"dil":"en"} x)", {}},
      {" {\"dil\":\"en\",\"uo_dir\":null} \n", en},
      {"not json", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(none)");
    TempDir t;
    if (row.text) write_file(t / "config.json", row.text);
    EXPECT_EQ(Config::load(t / "config.json"), row.want);
  }
}

TEST(StateLoad, Table) {
  State neg;
  neg.fp_cache["/a"] = {5, -7, "h"};
  State files;
  files.files["a"] = "x";
  // A fp_cache entry needs exactly three elements, and only the second may be negative. Unlike a
  // repeated field, a repeated key inside files is accepted and the last value wins, here "x". In
  // the array form files is the fourth entry.
  const std::pair<const char*, State> rows[] = {
      {R"({"files":null})", {}},
      {R"({"fp_cache":{"/a":[5,-7]}})", {}},
      {R"({"fp_cache":{"/a":[-5,7,"h"]}})", {}},
      {R"({"fp_cache":{"/a":[5,-7,"h",1]}})", {}},
      {R"({"fp_cache":{"/a":[5,-7,"h"]}})", neg},
      {R"({"files":{"a":"y","a":"x"}})", files},
      {R"({"cuo_sha":1.5})", {}},
      {R"(["","","",{"a":"x"}])", files},
  };
  for (const auto& [text, want] : rows) {
    SCOPED_TRACE(text);
    TempDir t;
    write_file(t / "state.json", text);
    EXPECT_EQ(State::load(t / "state.json"), want);
  }
  TempDir t;
  std::filesystem::create_directory(t / "state.json");
  EXPECT_EQ(State::load(t / "state.json"), State{});
}

TEST(ConfigSave, ErrorsAreTheSystemsOwn) {
  TempDir t;
  write_file(t / "file", "x");
  auto r = Config{}.save(t / "file/config.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "File exists");
  ASSERT_EQ(::chmod(t.path().c_str(), 0555), 0);
  auto r2 = Config{}.save(t / "config.json");
  // Root passes permission checks, so the refusal is only expected for other users.
  if (::geteuid() != 0) {
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().message(), "Permission denied");
  }
  ::chmod(t.path().c_str(), 0755);
}

}  // namespace
}  // namespace varnok

// Another writer (a second launcher starting) holds config.json.tmp while it writes: the save
// waits for it instead of removing or writing into its file, then writes its own.
TEST(ConfigSave, WaitsForAnotherWriterOfTheTemporaryFile) {
  varnok::test::TempDir t;
  const auto target = t / "config.json", tmp = t / "config.json.tmp";
  const int theirs = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(theirs, 0);
  // A flock lock belongs to the open file description, so it also holds off a descriptor that save
  // opens in this same process.
  ASSERT_EQ(::flock(theirs, LOCK_EX), 0);
  ASSERT_EQ(::write(theirs, "theirs", 6), 6);

  varnok::Config c;
  c.dil = "en";
  varnok::Result<void> saved;
  std::thread ours([&] { saved = c.save(target); });
  // The other writer finishes as usual: its file becomes config.json, then its lock goes.
  ASSERT_EQ(::rename(tmp.c_str(), target.c_str()), 0);
  char back[7] = {};
  // The descriptor follows the file through the rename, so this would show anything save had
  // written into it.
  ASSERT_EQ(::pread(theirs, back, 6, 0), 6);
  EXPECT_STREQ(back, "theirs");
  ::close(theirs);
  // The thread assigns saved, so it may only be read after the join.
  ours.join();
  ASSERT_TRUE(saved) << saved.error().full();
  EXPECT_EQ(varnok::test::read_file(target), c.to_json());
  EXPECT_FALSE(std::filesystem::exists(tmp));
}
