/*
 * Checks the JSON reader and the Manifest reading built on it, down to the wording and place of
 * each expected error. manifest_cases() turns small edits of one readable document, plus a few
 * separate ones, into a table for Manifest::parse. manifest_with() builds a second document whose
 * shard, tail and schema can be chosen, and the JsonReader tests drive the reader directly.
 * Columns count bytes, so a change to kDocBase or to the strings inside it shifts the columns
 * expected in the edit table.
 */
#include "varnok/update/manifest.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "varnok/base/json.hpp"

namespace varnok {
namespace {

struct DocCase {
  const char* name;
  std::string doc;
  std::string error;  // empty: the document reads
};

// The document every edited case starts from; it reads.
const std::string kAb = "abababababababababababababababababababababababababababababababab";
const std::string kDocShard = R"({"name":"Varnok","host":"h","port":2593,"client_version":"7.0"})";
const std::string kDocFile =
    R"({"path":"a.mul","size":3,"sha256":")" + kAb + R"(","chunks":[[")" + kAb + R"(",3]]})";
// Assembled from kDocShard and kDocFile themselves, so that edits can find these parts verbatim.
// Objects at namespace scope are initialised from top to bottom within a file, so the parts must
// stay above this string, and this string above its users.
const std::string kDocBase =
    R"({"schema":1,"generated":"g","channel":"live","shard":)" + kDocShard +
    R"(,"classicuo":{"version":"1","platforms":{"osx-x64":{"url":"c.zip","sha256":")" + kAb +
    R"(","size":1}}},"base":{"required":["art.mul"]},"patch":[)" + kDocFile + "]}";

// One edit of the base document: its last occurrence of `from` becomes `to` ("]}" is the end
// of the patch list and of the document; no `from`: the base as it is).
struct Edit {
  const char* name;
  std::string from, to;
  std::string error;  // empty: the edited document reads
};

// Columns can be worked out from the base: 53 bytes come before the shard's value, so "shardnull"
// fails after the four bytes of null, at 57, and "port70000" after 35 bytes of the new shard, at
// 88. The rows also show that a record may be an array in field order: four values are enough for
// a shard, while a tenth is refused. An "encryption" that is null is an error, although the key
// may be left out.
const Edit kManifestEdits[] = {
    {"ok", "", "", ""},
    {"port70000", kDocShard, R"({"name":"V","host":"h","port":70000,"client_version":"7"})",
     "invalid value: integer `70000`, expected u16 at line 1 column 88"},
    {"enc256", kDocShard,
     R"({"name":"V","host":"h","port":1,"client_version":"7","encryption":256})",
     "invalid value: integer `256`, expected u8 at line 1 column 122"},
    {"encnull", kDocShard,
     R"({"name":"V","host":"h","port":1,"client_version":"7","encryption":null})",
     "invalid type: null, expected u8 at line 1 column 123"},
    {"schema-1", R"("schema":1)", R"("schema":-1)",
     "invalid value: integer `-1`, expected u32 at line 1 column 12"},
    {"schema1.0", R"("schema":1)", R"("schema":1.0)",
     "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
    {"dupsize", kDocFile, R"({"path":"a","size":1,"size":2,"sha256":"x","chunks":[]})",
     "duplicate field `size` at line 1 column 338"},
    {"shortfp", R"("required":["art.mul"])", R"("required":[],"fingerprint":[["art.mul",5]])",
     "invalid length 2, expected struct FileFp with 3 elements at line 1 column 320"},
    {"trailing", "]}", "]} x", "trailing characters at line 1 column 498"},
    {"trailingws", "]}", "]} \n\t", ""},
    {"shardarray", kDocShard, R"(["V","h",1,"7"])", ""},
    {"shardarray10", kDocShard, R"(["V","h",1,"7",0,null,null,null,null,1])",
     "trailing characters at line 1 column 91"},
    {"chunkstr", kDocFile, R"({"path":"a","size":1,"sha256":"x","chunks":["x"]})",
     "invalid type: string \"x\", expected struct ChunkRef at line 1 column 358"},
    {"znull", kDocFile, R"({"path":"a","size":1,"sha256":"x","chunks":[{"h":"x","n":1,"z":null}]})",
     "invalid type: null, expected u64 at line 1 column 378"},
    {"size1.5", kDocFile, R"({"path":"a","size":1.5,"sha256":"x","chunks":[]})",
     "invalid type: floating point `1.5`, expected u64 at line 1 column 333"},
    {"shardnull", kDocShard, "null",
     "invalid type: null, expected struct Shard at line 1 column 57"},
    {"basearr", R"({"required":["art.mul"]})", "[[]]", ""},
    {"comma", kDocFile, "1,",
     "invalid type: integer `1`, expected struct PatchFile at line 1 column 312"},
    {"unknownnested", "]}", R"(],"comment":{"a":[1,{"b":null}]}})", ""},
    {"ctrl", kDocShard, "{\"name\":\"V\x01\",\"host\":\"h\",\"port\":1,\"client_version\":\"7\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 64"},
    {"badescape", kDocShard, R"({"name":"V\q","host":"h","port":1,"client_version":"7"})",
     "invalid escape at line 1 column 65"},
};

// Documents of their own.
const DocCase kManifestDocuments[] = {
    {"nopatch",
     R"({"schema":2,"generated":"g","channel":"live","shard":{"name":"V","host":"h","port":1,)"
     R"("client_version":"7"},"classicuo":{"version":"1","platforms":{}},"base":{"required":[]}})",
     "missing field `patch` at line 1 column 173"},
    {"empty", "", "EOF while parsing a value at line 1 column 0"},
    {"ws", "  \n ", "EOF while parsing a value at line 2 column 1"},
    {"notjson", "x", "expected value at line 1 column 1"},
    {"keynum", "{\"schema\":1,2:3}", "key must be a string at line 1 column 13"},
    {"eofobj", "{\"schema\":1", "EOF while parsing an object at line 1 column 11"},
    {"multiline", "{\n  \"schema\": 1,\n  \"generated\": \"g\"\n}",
     "missing field `channel` at line 4 column 1"},
};

// Each document goes through the whole reader; the message must match byte for byte: the
// reader's wording, then " at line L column C" (the bytes read on that line up to the fault).
std::vector<DocCase> manifest_cases() {
  std::vector<DocCase> out;
  for (const auto& e : kManifestEdits) {
    // Each edit starts from its own copy, so edits never add up.
    std::string doc = kDocBase;
    if (!e.from.empty()) {
      // The search runs from the end because "]}" also closes "base" and the patch entry; the last
      // one ends the document.
      const auto at = doc.rfind(e.from);
      // An edit whose text is missing from the base would otherwise go unnoticed and test the
      // unedited document.
      if (at == std::string::npos)
        ADD_FAILURE() << e.name << ": no " << e.from;
      else
        doc.replace(at, e.from.size(), e.to);
    }
    out.push_back({e.name, std::move(doc), e.error});
  }
  out.insert(out.end(), std::begin(kManifestDocuments), std::end(kManifestDocuments));
  return out;
}

TEST(ManifestParse, DocumentTable) {
  for (const auto& c : manifest_cases()) {
    SCOPED_TRACE(c.name);
    auto m = Manifest::parse(c.doc);
    if (c.error.empty()) {
      EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
    } else {
      // Stops here if the document was read after all, since error() needs a failed result.
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error().message(), c.error);
      EXPECT_EQ(m.error().chain().size(), 1u) << "reader errors carry no context";
    }
  }
}

// As long as a SHA-256 in hexadecimal: 256 bits at 4 bits a digit make 64 characters.
const std::string kHash(64, 'a');

// The tail goes behind "patch" and before the closing brace, so it has to begin with a comma, as
// in ,"verdata":null. The only platform offered is win-x64, which the cuo_artifact tests rely on.
std::string manifest_with(const std::string& shard, const std::string& tail = "",
                          const std::string& schema = "1") {
  return "{\"schema\":" + schema +
         ",\"generated\":\"2026-12-01T10:00:00Z\",\"channel\":\"live\",\"shard\":" + shard +
         ",\"classicuo\":{\"version\":\"1.2\",\"platforms\":{\"win-x64\":{\"url\":\"w.zip\","
         "\"sha256\":\"" +
         kHash + "\",\"size\":7}}},\"base\":{\"required\":[]},\"patch\":[]" + tail + "}";
}
const std::string kShard = R"({"name":"Varnok","host":"h","port":2593,"client_version":"7"})";

TEST(ManifestParse, SchemaIsCheckedAfterTheWholeDocument) {
  // Apart from its schema number this document is whole. The "nopatch" case above also has schema
  // 2 but reports the missing field, which shows that faults in the document come before the
  // schema check.
  auto m = Manifest::parse(manifest_with(kShard, "", "2"));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(),
            "Manifest sürümü 2 destelenmiyor (bu launcher 1 bekliyor). Launcher'ı güncelleyin.");
}

TEST(ManifestParse, VerdataAbsentNullOrPresent) {
  // A missing key and an explicit null both leave verdata empty.
  EXPECT_FALSE(Manifest::parse(manifest_with(kShard))->verdata);
  EXPECT_FALSE(Manifest::parse(manifest_with(kShard, ",\"verdata\":null"))->verdata);
  auto m = Manifest::parse(
      manifest_with(kShard, R"(,"verdata":{"requires":[["verdata.mul",5,"AB"]],"patch":[]})"));
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_TRUE(m->verdata);
  ASSERT_EQ(m->verdata->requires_.size(), 1u);
  // The hash text is kept as written; "AB" is not turned into lower case.
  EXPECT_EQ(m->verdata->requires_[0], (FileFp{"verdata.mul", 5, "AB"}));
}

TEST(ManifestParse, DefaultsAndBothRecordForms) {
  // In the array form the place decides the field: fifth is encryption (3), sixth news_url (null,
  // so unset) and seventh website. The unknown "comment" in the tail is skipped together with what
  // is nested in it.
  auto m = Manifest::parse(manifest_with(R"(["Varnok","h",2593,"7",3,null,"https://v.example"])",
                                         R"(,"comment":[1,{"x":null}])"));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->shard.encryption, 3);
  EXPECT_FALSE(m->shard.news_url);
  EXPECT_EQ(m->shard.website, "https://v.example");
  // Both lists may be left out of "base" and are then empty.
  EXPECT_TRUE(m->base.clone_globs.empty());
  EXPECT_TRUE(m->base.fingerprint.empty());

  auto c = Manifest::parse(manifest_with(
      kShard,
      ",\"patch\":[{\"path\":\"a\",\"size\":1,\"sha256\":\"x\",\"comment\":1,\"chunks\":[[\"" +
          kHash + "\",1048576],{\"h\":\"x\",\"n\":10,\"z\":4}]}]"));
  // "patch" given twice at the top level is a duplicate.
  ASSERT_FALSE(c);
  // rfind with position 0 tests for a prefix, so the place at the end of the message is not
  // compared.
  EXPECT_EQ(c.error().message().rfind("duplicate field `patch`", 0), 0u);
}

TEST(ManifestParse, ChunkRefDefaults) {
  // Here classicuo, base and the patch entry are all written as arrays, while the chunk list mixes
  // both forms.
  std::string doc = "{\"schema\":1,\"generated\":\"g\",\"channel\":\"c\",\"shard\":" + kShard +
                    ",\"classicuo\":[\"1\",{}],\"base\":[[]],\"patch\":[[\"a\",1,\"x\",[[\"" +
                    kHash + "\",1048576],{\"h\":\"x\",\"n\":10,\"z\":4}]]]}";
  auto m = Manifest::parse(doc);
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->patch.size(), 1u);
  // The short array form leaves out the third value, which becomes 0.
  EXPECT_EQ(m->patch[0].chunks[0], (ChunkRef{kHash, 1048576, 0}));
  EXPECT_EQ(m->patch[0].chunks[1], (ChunkRef{"x", 10, 4}));
}

TEST(ManifestParse, LaterPlatformEntryWins) {
  std::string doc = manifest_with(kShard);
  auto pos = doc.find("\"win-x64\"");
  // Both entries go in front of win-x64, "old.zip" first. A repeated platform is no error, unlike
  // a repeated record field such as "size".
  doc.insert(pos,
             "\"osx-x64\":{\"url\":\"old.zip\",\"sha256\":\"s\",\"size\":1},"
             "\"osx-x64\":{\"url\":\"new.zip\",\"sha256\":\"s\",\"size\":2},");
  auto m = Manifest::parse(doc);
  ASSERT_TRUE(m) << m.error().message();
  auto a = m->cuo_artifact();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->url, "new.zip");
}

TEST(ManifestParse, CuoArtifactNamesThePlatform) {
  auto m = Manifest::parse(manifest_with(kShard));
  ASSERT_TRUE(m);
  // Reading the manifest succeeds without a build for this platform; the gap shows up when the
  // artifact is asked for.
  auto a = m->cuo_artifact();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "Bu yayında osx-x64 için istemci derlemesi yok");
}

TEST(ShardJson, KeysAscendingAbsentOptionsLeftOut) {
  auto m = Manifest::parse(manifest_with(
      R"({"name":"Varnok","host":"h","port":2593,"client_version":"7","website":null,"discord":"d"})"));
  ASSERT_TRUE(m) << m.error().message();
  // A website of null and a news_url that was never given are both left out, whereas encryption is
  // written with its default of 0.
  EXPECT_EQ(
      m->shard.to_json().dump(),
      R"({"client_version":"7","discord":"d","encryption":0,"host":"h","name":"Varnok","port":2593})");
}

// Values that fit and do not fit each integer type.
TEST(JsonReader, IntegerRanges) {
  // An integer that is too large for its target, such as 256 for u8, is an "invalid value".
  // 18446744073709551616 is one more than 64 bits can hold, so it is read as floating point and
  // fails as an "invalid type", shown in the shortest form that reads back the same. "-0" takes
  // the same path, since no integer can hold its sign.
  struct Row {
    const char* text;
    // The width of an unsigned type; -64 stands for the signed i64, which the default branch below
    // reads.
    int type;  // 8, 16, 32, 64, -64
    const char* error;
  } rows[] = {
      {"255", 8, ""},
      {"256", 8, "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"65535", 16, ""},
      {"4294967296", 32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"18446744073709551615", 64, ""},
      {"18446744073709551616", 64,
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
      {"-1", 64, "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"-0", 64, "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"1e3", 64, "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {"-9223372036854775808", -64, ""},
      {"9223372036854775808", -64,
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"\"5\"", 32, "invalid type: string \"5\", expected u32 at line 1 column 3"},
      {"true", 32, "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"01", 32, "invalid number at line 1 column 2"},
      {"1e400", 64, "number out of range at line 1 column 5"},
      {"-", 64, "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // A new reader for each row, so columns count from the start of its text.
    json::Reader r(row.text);
    std::string err;
    // The read calls return different Result types, so the lambda is generic and keeps just the
    // message. An empty err means the number was read.
    auto take = [&](auto res) {
      if (!res) err = res.error().message();
    };
    switch (row.type) {
      case 8:
        take(r.u8());
        break;
      case 16:
        take(r.u16());
        break;
      case 32:
        take(r.u32());
        break;
      case 64:
        take(r.u64());
        break;
      default:
        take(r.i64());
        break;
    }
    EXPECT_EQ(err, row.error);
  }
}

TEST(JsonReader, StringsEscapesAndUtf8) {
  json::Reader r(R"(["a\"\\\/\b\f\n\r\t\u00e7\ud83d\ude00", "ş"])");
  std::vector<std::string> v;
  ASSERT_TRUE(json::read_value(r, v));
  EXPECT_EQ(v[0], "a\"\\/\b\f\n\r\t\xC3\xA7\xF0\x9F\x98\x80");
  EXPECT_EQ(v[1], "ş");
  // The byte FF never occurs in UTF-8. Column 4 is the closing quote, so the fault is reported
  // once the string has been read to its end.
  auto bad = json::from_bytes<std::string>("\"a\xff\"");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid unicode code point at line 1 column 4");
  auto lone = json::from_bytes<std::string>(R"("\udc00")");
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().message(), "lone leading surrogate in hex escape at line 1 column 7");
}

TEST(JsonReader, DeepNestingInUnknownValuesDoesNotCrash) {
  std::string doc = "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  json::Reader r(doc);
  // The record knows no fields, so "x" is skipped as unknown. All 200000 levels have to be passed
  // without running out of stack, and end() then confirms that nothing is left over.
  EXPECT_TRUE(r.record("Empty", {}));
  EXPECT_TRUE(r.end());
  std::string deep(1000, '[');
  json::Reader r2(deep);
  // The target has two levels of lists, so the third "[" stands where an integer belongs and the
  // read must fail.
  std::vector<std::vector<int64_t>> v;
  auto res = json::read_value(r2, v);
  EXPECT_FALSE(res);
}

TEST(JsonReader, RawValuesAreReadLaterOnTheirOwn) {
  json::Reader r(R"({"a": [1, {"b":"}"}] ,"c":  5 , "d":"x"})");
  std::vector<std::pair<std::string, std::string>> seen;
  // raw() hands over a value's own text without turning it into a type, and the callback stores it
  // under its key for later.
  ASSERT_TRUE(r.map([&seen](json::Reader& v, std::string key) -> Result<void> {
    auto raw = v.raw();
    if (!raw) return std::unexpected(raw.error());
    seen.emplace_back(std::move(key), std::string(*raw));
    return {};
  }));
  EXPECT_TRUE(r.end());
  using Seen = std::vector<std::pair<std::string, std::string>>;
  // Spaces around a value are dropped but those inside it stay, and the "}" within a string does
  // not end the object.
  EXPECT_EQ(seen, (Seen{{"a", R"([1, {"b":"}"}])"}, {"c", "5"}, {"d", R"("x")"}}));

  json::Reader five(seen[1].second);
  auto text = five.string();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "invalid type: integer `5`, expected a string at line 1 column 1");
  // That place would mislead a user of the outer document, and without_place takes it off.
  EXPECT_EQ(json::without_place(text.error()), "invalid type: integer `5`, expected a string");
  // Only the place itself is taken off.
  EXPECT_EQ(json::without_place(Error("seen at line 2")), "seen at line 2");
  EXPECT_EQ(json::without_place(Error("at line 1 column 2 x")), "at line 1 column 2 x");
  // The quoted string holds text that looks like a place; it must stay, and just the real one at
  // the end goes.
  EXPECT_EQ(json::without_place(Error(
                R"(invalid type: string " at line 1 column 2", expected u8 at line 3 column 24)")),
            R"(invalid type: string " at line 1 column 2", expected u8)");

  // The list breaks off after its comma, so raw() must notice bad syntax even though it does not
  // interpret the value, and map() must pass the failure on.
  json::Reader broken(R"({"a":[1,})");
  EXPECT_FALSE(broken.map([](json::Reader& v, std::string) -> Result<void> {
    auto raw = v.raw();
    if (!raw) return std::unexpected(raw.error());
    return {};
  }));
}

}  // namespace
}  // namespace varnok
