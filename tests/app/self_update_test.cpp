// The self-updater against a loopback server and packages signed by the real minisign tool:
// check, download events, verification, install over a stand-in executable and the restart.
#include "self_update.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform.hpp"
#include "support/child_process.hpp"
#include "support/http_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace varnok::self_update {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::Fault;
using test::HttpServer;
using test::MinisignKey;
using test::read_file;
using test::TempDir;
using test::TestCa;
using namespace std::chrono_literals;
using test::write_file;

// Nothing in these tests runs this script. Its text only marks the executable as not replaced, so
// a read of the file tells an old launcher from an installed one.
constexpr const char* OLD_EXE = "#!/bin/sh\necho 0.3.16\n";
constexpr const char* DESCRIPTION = "/launcher/latest.json";
// Shares the folder of the description's path, so the bare name "varnok-launcher-0.3.17" in a
// description resolves to this same address.
constexpr const char* PACKAGE = "/launcher/varnok-launcher-0.3.17";

// One type holds both callbacks, so a single list keeps their order. An install event has done 0
// and no total.
struct Event {
  bool install = false;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
};

struct Restart {
  fs::path exe;
  std::vector<std::string> args;
};

// Member order matters here: key, bin, exe and ca are built from tmp, and server from ca, so each
// must be declared after what it uses. The callbacks from settings() and recorder() hold this
// object's address, so it has to stay in place and outlive them.
struct Updater {
  TempDir tmp;
  MinisignKey key = MinisignKey::make(tmp / "k");
  fs::path bin = tmp / "bin";
  fs::path exe = bin / "varnok-launcher";
  std::string package;
  std::optional<TestCa> ca;  // set: the server speaks HTTPS under this throwaway CA
  HttpServer server;
  std::vector<Event> events;
  std::vector<Restart> restarts;

  // The package is 300000 bytes, each the top byte of i times an odd constant in 32-bit wrapping
  // arithmetic: i = 0 gives 0x00, i = 1 gives 0x9E, i = 2 gives 0x3C. The content is the same in
  // every run and does not depend on a random source.
  explicit Updater(bool https = false)
      : ca(https ? std::optional(TestCa::make(tmp / "ca")) : std::nullopt),
        server(ca ? HttpServer({}, *ca) : HttpServer()) {
    // Big enough to arrive in several pieces.
    for (int i = 0; i < 300000; ++i) package.push_back(static_cast<char>((i * 2654435761u) >> 24));
    // The signing tool works on a file, so the bytes go to disk as well as to the server. Both
    // copies must be equal for signature() to fit what is served.
    write_file(tmp / "package", package);
    fs::create_directories(bin);
    write_file(exe, OLD_EXE);
    fs::permissions(exe, fs::perms(0755));
    server.put(PACKAGE, package);
  }

  // Signs the untouched file on disk, whatever the server currently hands out. Tests rely on this
  // to pair a good signature with other bytes.
  std::string signature(bool legacy = false) const { return key.sign(tmp / "package", legacy); }

  // The entry for the other platform carries an unusable signature, "x". Installs succeed beside
  // it, which shows that another platform's entry does not get in the way.
  ordered_json description(const std::string& version, const std::string& sig) const {
    return {{"version", version},
            {"notes", "Yeni harita"},
            {"pub_date", "2027-01-01T12:00:00Z"},
            {"platforms",
             {{"darwin-x86_64", {{"url", server.base_url() + "/mac"}, {"signature", "x"}}},
              {std::string(platform::LAUNCHER_KEY),
               {{"url", server.base_url() + PACKAGE}, {"signature", sig}}}}}};
  }
  void publish(const ordered_json& d) { server.put(DESCRIPTION, d.dump()); }
  // The signature covers the package bytes and not the version, so the same package can be
  // published under any version string.
  void publish_version(const std::string& version) { publish(description(version, signature())); }
  void publish() { publish_version("0.3.17"); }
  // 0.3.17 with this platform's package at another address.
  void publish_package_at(const std::string& url) {
    // Starts from a complete description and swaps only the address, so a refusal or a success in
    // the calling test comes down to that address.
    ordered_json d = description("0.3.17", signature());
    d["platforms"][std::string(platform::LAUNCHER_KEY)]["url"] = url;
    publish(d);
  }

  // Builds a fresh value at each call, so a test can change fields in its copy without affecting
  // later calls.
  Settings settings() {
    Settings s;
    s.endpoint = server.base_url() + DESCRIPTION;
    s.public_key = key.pub_base64();
    s.version = "0.3.16";
    s.platform = std::string(platform::LAUNCHER_KEY);
    s.exe = exe;
    if (ca) s.ca_file = ca->ca_file;
    // The second argument contains a space, so a restart that joined and split the arguments again
    // would give a different list.
    s.args = {"--profil", "iki kelime"};
    // Stands in for the real restart, which would replace the test process. It records the call
    // and returns an error, so apply() comes back as failed even after a complete install. Tests
    // therefore recognise success by one entry in restarts, not by the result.
    s.restart = [this](const fs::path& e, const std::vector<std::string>& a) {
      restarts.push_back({e, a});
      return Error("yeniden başlatma denendi");
    };
    return s;
  }
  ApplyEvents recorder() {
    return {[this](std::uint64_t done, std::optional<std::uint64_t> total) {
              events.push_back({false, done, total});
            },
            [this] {
              events.push_back({true, 0, std::nullopt});
            }};
  }
  // Three outcomes are told apart: an error, false when nothing newer is published, and, with this
  // restart callback, the callback's own error once the install is done.
  Result<bool> apply() { return self_update::apply(settings(), recorder()); }
  // The stand-in executable back to the old version, nothing heard or restarted yet.
  void reset() {
    write_file(exe, OLD_EXE);
    events.clear();
    restarts.clear();
  }
  // Applies 0.3.17 with this signature, serving these bytes as its package.
  Result<bool> apply_signed(const std::string& sig, const std::string& served) {
    // Clears the last round first, so that a loop over cases judges each one by its own events and
    // restarts and starts again from the old executable.
    reset();
    server.put(PACKAGE, served);
    publish(description("0.3.17", sig));
    return apply();
  }

  // The order of a directory iterator is unspecified. Callers compare with a single name or sort
  // the list first.
  std::vector<std::string> bin_listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(bin)) names.push_back(e.path().filename());
    return names;
  }
  // Nothing installed, nothing left behind, no restart.
  void expect_unchanged(const std::string& why) const {
    EXPECT_EQ(read_file(exe), OLD_EXE) << why;
    // The exact listing also catches a temporary file left in the folder, which the content check
    // above would miss.
    EXPECT_EQ(bin_listing(), std::vector<std::string>{"varnok-launcher"}) << why;
    EXPECT_TRUE(restarts.empty()) << why;
  }
};

// A signature and the bytes served as its package, and how the apply ends.
struct SignedCase {
  const char* name;
  std::string sig;
  std::string served;
  std::string error;  // what the message starts with; empty: installed
};

// Progress events with a growing count that ends at size, then one install event.
void expect_download_events(const std::vector<Event>& events, std::uint64_t size,
                            std::optional<std::uint64_t> total) {
  // Three events mean at least two pieces and the install. A failed ASSERT leaves only this
  // helper, and the calling test carries on.
  ASSERT_GE(events.size(), 3u) << "several pieces, then the install event";
  std::uint64_t last = 0;
  // Stops before the last event, which is the install. Writing i + 1 < size() also avoids the wrap
  // that size() - 1 would have on an empty list.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_FALSE(events[i].install) << i;
    // Strictly greater, starting from 0: an empty first report or the same count sent twice fails
    // here.
    EXPECT_GT(events[i].done, last) << i;
    EXPECT_EQ(events[i].total, total) << i;
    last = events[i].done;
  }
  EXPECT_EQ(last, size);
  EXPECT_TRUE(events.back().install);
}

TEST(SelfUpdate, ANewerVersionIsOfferedDownloadedInstalledAndRestarted) {
  Updater u;
  u.publish();
  // The result has two layers. The outer one says whether the description could be fetched and
  // read, the inner optional whether it offers something newer. Both are tested before the value
  // is used.
  auto offered = check(u.settings());
  ASSERT_TRUE(offered) << offered.error().message();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->version, "0.3.17");
  EXPECT_EQ((*offered)->notes, "Yeni harita");
  EXPECT_EQ((*offered)->to_json(), R"({"version":"0.3.17","notes":"Yeni harita"})");

  auto r = u.apply();
  // A failed result is expected here, because the restart callback returns an error after the
  // install. The next line makes sure that it is this error and no earlier one.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "yeniden başlatma denendi");  // the seam's own answer
  expect_download_events(u.events, u.package.size(), u.package.size());
  EXPECT_EQ(read_file(u.exe), u.package);
  EXPECT_EQ(fs::status(u.exe).permissions(), fs::perms(0755));
  EXPECT_EQ(u.bin_listing(), std::vector<std::string>{"varnok-launcher"});
  ASSERT_EQ(u.restarts.size(), 1u);
  // The restart gets the resolved path, so the temporary folder's path is resolved too before
  // comparing.
  EXPECT_EQ(u.restarts[0].exe, fs::canonical(u.exe));
  EXPECT_EQ(u.restarts[0].args, (std::vector<std::string>{"--profil", "iki kelime"}));
  EXPECT_EQ(u.server.last_header(DESCRIPTION, "User-Agent"), "VarnokLauncher/0.3.16");
  // One request for both calls together: check() reads only the description, and the download
  // belongs to apply().
  EXPECT_EQ(u.server.requests(PACKAGE), 1);
}

TEST(SelfUpdate, ALinkToTheExecutableStaysALinkAndItsFileIsReplaced) {
  Updater u;
  u.publish();
  const fs::path link = u.tmp / "launcher-link";
  fs::create_symlink(u.exe, link);
  Settings s = u.settings();
  // Only the link's path is handed over. A rename onto that path would put a plain file in place
  // of the link and leave the real executable old, and the checks below would show both.
  s.exe = link;
  auto r = apply(s, u.recorder());
  ASSERT_EQ(u.restarts.size(), 1u) << (r ? "" : r.error().message());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(u.exe), u.package);
  EXPECT_EQ(u.restarts[0].exe, fs::canonical(u.exe));
}

TEST(SelfUpdate, OnlyAPackageSignedWithTheKeyIsInstalled) {
  Updater u;
  const MinisignKey other = MinisignKey::make(u.tmp / "other");
  const std::string good = u.signature();
  const std::string by_other = other.sign(u.tmp / "package");
  std::string comment_altered = good;
  // The searched text is 18 characters long with its newline, so the "x" becomes the first
  // character of the comment itself. The newline is needed: without it the search would match
  // inside "untrusted comment: " on the first line.
  comment_altered.insert(comment_altered.find("\ntrusted comment: ") + 18, "x");
  std::string altered = u.package;
  // Flips one bit in the middle. The length stays 300000, so no size check can notice it and only
  // the signature can.
  altered[150000] ^= 0x20;

  // Each refused case has its own reason. Putting this key's id on the other key's signature gets
  // past the comparison of ids, so the cryptographic check has to refuse it, with the same text as
  // for altered bytes.
  const SignedCase cases[] = {
      {"the package altered by one byte", good, altered, "Güncelleme paketinin imzası tutmuyor"},
      {"signed by another key", by_other, u.package,
       "Güncelleme imzası başka bir anahtarla atılmış"},
      {"another key's signature with this key's id", u.key.with_own_key_id(by_other), u.package,
       "Güncelleme paketinin imzası tutmuyor"},
      {"the trusted comment altered", comment_altered, u.package,
       "Güncelleme imzasının güvenilir yorumu tutmuyor"},
      {"a valid signature", good, u.package, ""},
  };
  for (const auto& c : cases) {
    auto r = u.apply_signed(c.sig, c.served);
    ASSERT_FALSE(r) << c.name;
    // Refused or not, the whole package arrived and the page heard of the install first.
    expect_download_events(u.events, c.served.size(), c.served.size());
    if (c.error.empty()) {
      EXPECT_EQ(read_file(u.exe), u.package) << c.name;
      EXPECT_EQ(u.restarts.size(), 1u) << c.name;
      continue;
    }
    // Compares only the start, so a message may go on with details. substr() clamps its count, so
    // a shorter message fails the comparison instead of throwing.
    EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error) << c.name;
    u.expect_unchanged(c.name);
  }
}

std::string blake2b512(const std::string& bytes) {
  unsigned char md[64];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// A signature file's text with the two-letter algorithm label of its signature line replaced.
std::string relabelled(const std::string& signature, const char* label) {
  // The signature is the second line of the file, between the first two newlines. Its base64 text
  // decodes to raw bytes that begin with the algorithm label.
  const std::size_t start = signature.find('\n') + 1;
  const std::size_t len = signature.find('\n', start) - start;
  std::string raw = test::unbase64(signature.substr(start, len));
  // The label must have two characters. The raw length then stays the same, and so does the length
  // of the encoded line.
  raw.replace(0, 2, label);
  std::string out = signature;
  out.replace(start, len, test::base64(raw));
  return out;
}

// The algorithm label is outside what the global signature covers: the release's prehashed
// signature relabelled as legacy, served with the release's 64-byte BLAKE2b-512 digest as the
// package, would verify and replace the launcher with those 64 bytes. Only the prehashed form
// that `minisign -S` makes is accepted; the others are refused before the download.
TEST(SelfUpdate, OverHttpsOnlyAPrehashedSignatureIsInstalled) {
  Updater u(true);
  const std::string good = u.signature();
  const std::string legacy_text =
      "Güncelleme imzası eski türde (Ed); yalnızca ön özetli (ED) imza kabul edilir";
  const SignedCase cases[] = {
      {"a legacy signature (minisign -S -l)", u.signature(true), u.package, legacy_text},
      {"the release's signature relabelled as legacy, its digest as the package",
       relabelled(good, "Ed"), blake2b512(u.package), legacy_text},
      {"the release's signature", good, u.package, ""},
  };
  for (const auto& c : cases) {
    // The server's counter runs on across the cases, so a refusal before the download shows as no
    // growth from this value and not as zero.
    const int before = u.server.requests(PACKAGE);
    auto r = u.apply_signed(c.sig, c.served);
    ASSERT_FALSE(r) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(read_file(u.exe), u.package) << c.name;
      EXPECT_EQ(u.restarts.size(), 1u) << c.name << ": " << r.error().message();
      continue;
    }
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    // The good signature and the good key are not enough here: with no progress event and no
    // request, the refusal came from the label alone, before any package byte.
    EXPECT_TRUE(u.events.empty()) << c.name;
    EXPECT_EQ(u.server.requests(PACKAGE), before) << c.name;
    u.expect_unchanged(c.name);
  }
}

// What a description fetched over https names is held to its redirects' rule: https only. A
// plain address is refused before anything is asked of it.
TEST(SelfUpdate, AnHttpsDescriptionNamesHttpsPackagesOnly) {
  Updater u(true);
  // A second server without TLS, serving the real package. If the client did follow a plain
  // address, it would find a file with a valid signature, so only the rule on addresses can stop
  // it.
  HttpServer plain;
  plain.put(PACKAGE, u.package);
  const std::string plain_host = "127.0.0.1:" + std::to_string(plain.port());
  // The upper-case scheme must be refused like the lower-case one, and its message shows the
  // address in the spelling of base_url(). The last three addresses are accepted: a bare name and
  // one starting with "//" take https from the description, and the third names it in full.
  struct Case {
    std::string url;
    std::string refused;  // how the message's address starts; empty: installed
  } cases[] = {
      {plain.base_url() + PACKAGE, plain.base_url() + PACKAGE + "\""},
      {"HTTP://" + plain_host + PACKAGE, plain.base_url() + PACKAGE + "\""},
      // Without its slashes: no relative address, however libcurl reads it.
      {"http:" + std::string(PACKAGE), "http://"},
      {"varnok-launcher-0.3.17", ""},
      {"//127.0.0.1:" + std::to_string(u.server.port()) + PACKAGE, ""},
      {u.server.base_url() + PACKAGE, ""},
  };
  for (const auto& c : cases) {
    u.reset();
    u.publish_package_at(c.url);
    auto r = u.apply();
    ASSERT_FALSE(r) << c.url;
    if (c.refused.empty()) {
      EXPECT_EQ(u.restarts.size(), 1u) << c.url << ": " << r.error().message();
      EXPECT_EQ(read_file(u.exe), u.package) << c.url;
      continue;
    }
    EXPECT_TRUE(r.error().message().starts_with(
        "Güncelleme paketinin şifresiz adresi reddedildi: \"" + c.refused))
        << c.url << ": " << r.error().message();
    EXPECT_TRUE(u.events.empty()) << c.url;
    u.expect_unchanged(c.url);
  }
  // The refusals happened without a single connection to the plain server.
  EXPECT_EQ(plain.total_requests(), 0);
  // One request for each of the three accepted addresses.
  EXPECT_EQ(u.server.requests(PACKAGE), 3);
}

// A package that trickles in at 2 bytes a second ends by the update client's stall rule (less
// than 64 bytes a second, here for 1 s instead of 20 s) with the download's failure text. The
// apply runs in a child that is killed should the download never end.
TEST(SelfUpdate, APackageThatTricklesEndsByTheStallRule) {
  // Ties the default to the shared constant, since the rest of this test runs with its own shorter
  // value.
  EXPECT_EQ(Settings{}.package_stall_timeout, sync::STALL_TIMEOUT);
  Updater u(true);
  u.publish();
  // One byte every 500 ms is 2 bytes a second. The 300000 bytes would need about 41 hours, so the
  // test can only end through the rule or the time limit.
  u.server.fault(PACKAGE, Fault::slow(500ms, 1));
  Settings s = u.settings();
  s.package_stall_timeout = 1s;
  // What the child changes in memory is lost to the parent, so both the message and whether the
  // install event came are packed into the returned string.
  const auto child = test::run_forked(
      [&]() -> std::string {
        bool installing = false;
        auto r = apply(s, {[](std::uint64_t, std::optional<std::uint64_t>) {},
                           [&installing] { installing = true; }});
        if (r) return "applied";
        return r.error().message() + (installing ? " (install event)" : "");
      },
      test::TimeLimit{30000});
  ASSERT_EQ(child.status, 0) << "the download did not end";
  EXPECT_TRUE(child.out.starts_with("Güncelleme paketi indirilemedi: ")) << child.out;
  EXPECT_EQ(child.out.find("install event"), std::string::npos) << child.out;
  // The child works on the same files, so the parent sees what it left on disk. The restarts list
  // is the parent's own copy; a restart tried in the child would have shown up as another message
  // in its output.
  u.expect_unchanged("a trickling package");

  // The same short rule lets a package that flows install.
  u.server.clear_faults();
  auto r = apply(s, u.recorder());
  ASSERT_EQ(u.restarts.size(), 1u) << (r ? "" : r.error().message());
  EXPECT_EQ(read_file(u.exe), u.package);
}

TEST(SelfUpdate, NothingNewerIsOfferedForTheSameOrAnOlderVersion) {
  Updater u;
  // These follow semantic versioning: build metadata does not count, a pre-release comes before
  // its release, and parts compare as numbers from the left, so 0.2.99 is older than 0.3.16
  // because 2 is less than 3.
  for (const char* version : {"0.3.16", "0.3.16+build.9", "0.3.16-rc.1", "0.3.15", "0.2.99"}) {
    u.publish_version(version);
    auto c = check(u.settings());
    ASSERT_TRUE(c) << version << ": " << c.error().message();
    EXPECT_FALSE(c->has_value()) << version;
    auto r = u.apply();
    ASSERT_TRUE(r) << version << ": " << r.error().message();
    // Having nothing to do is a success that holds false, not an error.
    EXPECT_FALSE(*r) << version;
    EXPECT_TRUE(u.events.empty()) << version;
    u.expect_unchanged(version);
  }
  EXPECT_EQ(u.server.requests(PACKAGE), 0);
  // The pre-release of 0.3.17 still counts as newer than 0.3.16, because the three numbers are
  // compared before the suffix.
  for (const char* version : {"0.3.17-rc.1", "0.4.0", "1.0.0", "0.3.17+b"}) {
    u.publish_version(version);
    auto c = check(u.settings());
    ASSERT_TRUE(c && c->has_value()) << version;
    EXPECT_EQ((*c)->version, version);
  }
}

TEST(SelfUpdate, WithoutAPackageForThisPlatformCheckOffersNothingAndApplyFails) {
  Updater u;
  ordered_json d = u.description("0.3.17", u.signature());
  // The other platform's entry stays, so this is a list without a match and not an empty list.
  d["platforms"].erase(std::string(platform::LAUNCHER_KEY));
  u.publish(d);
  auto c = check(u.settings());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(c->has_value());
  auto r = u.apply();
  ASSERT_FALSE(r);
  // check() stays quiet about the missing package while apply() names it, as the caller of apply()
  // has asked for an install.
  EXPECT_EQ(r.error().message(), "Güncelleme bilgisinde linux-x86_64 için paket yok");
  EXPECT_TRUE(u.events.empty());
  u.expect_unchanged("no platform");
}

TEST(SelfUpdate, MissingOrNullNotesAreNull) {
  Updater u;
  for (bool missing : {true, false}) {
    ordered_json d = u.description("0.3.17", u.signature());
    if (missing)
      d.erase("notes");
    else
      d["notes"] = nullptr;
    // Dropping the date as well shows that an offer does not depend on it.
    d.erase("pub_date");
    u.publish(d);
    auto c = check(u.settings());
    ASSERT_TRUE(c && c->has_value());
    EXPECT_EQ((*c)->notes, std::nullopt);
    EXPECT_EQ((*c)->to_json(), R"({"version":"0.3.17","notes":null})");
  }
  // Quotes and newlines in the notes must come out escaped, or the JSON text would break.
  EXPECT_EQ((LauncherUpdate{"1.0.0", "a \"b\"\n"}.to_json()),
            R"({"version":"1.0.0","notes":"a \"b\"\n"})");
}

// A loopback server that sends its body in chunks, without announcing a length.
struct ChunkedServer {
  httplib::Server http;
  int port = 0;
  std::thread thread;
  // Both lambdas hold their own copy of the body, because the library calls the content provider
  // after the handler has returned.
  explicit ChunkedServer(std::string body, std::size_t piece = 32 * 1024) {
    http.Get("/p", [body, piece](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [body, piece](std::size_t offset, httplib::DataSink& sink) {
            // The offset is the number of bytes already sent. For 300000 bytes in pieces of 32768
            // that makes nine full pieces, a last one of 5088, and then one more call that ends
            // the body.
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
          });
    });
    port = http.bind_to_any_port("127.0.0.1");  // listening from here on
    thread = std::thread([this] { http.listen_after_bind(); });
  }
  ~ChunkedServer() {
    // The order is fixed: the thread leaves listen_after_bind() only after the stop, so joining
    // first would wait forever.
    http.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/p"; }
};

TEST(SelfUpdate, ADownloadWithoutALengthGivesNullTotals) {
  Updater u;
  ChunkedServer chunked(u.package);
  u.publish_package_at(chunked.url());
  auto r = u.apply();
  ASSERT_EQ(u.restarts.size(), 1u) << (r ? "" : r.error().message());
  expect_download_events(u.events, u.package.size(), std::nullopt);
  EXPECT_EQ(read_file(u.exe), u.package);
}

TEST(SelfUpdate, ARelativePackageAddressCountsFromTheDescription) {
  Updater u;
  // The description is at /launcher/latest.json, so the bare name becomes
  // /launcher/varnok-launcher-0.3.17, which the server does hold.
  u.publish_package_at("varnok-launcher-0.3.17");
  auto r = u.apply();
  ASSERT_EQ(u.restarts.size(), 1u) << (r ? "" : r.error().message());
  EXPECT_EQ(u.server.requests(PACKAGE), 1);
}

TEST(SelfUpdate, AMalformedDescriptionGivesTheReadersText) {
  Updater u;
  const std::string key(platform::LAUNCHER_KEY);
  // Columns count the characters up to the point of failure. In the case without platforms, the
  // closing brace is character 20; in the duplicate case, the second key ends at 20 + 9 = 29. The
  // last two bodies are well-formed JSON and fail only because the version lacks the form of three
  // plain numbers.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]",
       "invalid length 0, expected struct LauncherRelease with 4 elements at line 1 column 2"},
      {R"({"version":"0.3.17"})", "missing field `platforms` at line 1 column 20"},
      {R"({"version":"0.3.17","version":"0.3.18","platforms":{}})",
       "duplicate field `version` at line 1 column 29"},
      {R"({"version":0.4,"platforms":{}})",
       "invalid type: floating point `0.4`, expected a string at line 1 column 14"},
      {R"({"version":"0.3.17","notes":7,"platforms":{}})",
       "invalid type: integer `7`, expected a string at line 1 column 29"},
      {R"({"version":"0.3.17","platforms":{")" + key + R"(":{"url":"u"}}})",
       "missing field `signature` at line 1 column 59"},
      {R"({"version":"0.3.17","platforms":{}} x)", "trailing characters at line 1 column 37"},
      {R"({"version":"v0.3.17","platforms":{}})",
       "Güncelleme bilgisindeki sürüm geçersiz: \"v0.3.17\""},
      {R"({"version":"0.3","platforms":{}})", "Güncelleme bilgisindeki sürüm geçersiz: \"0.3\""},
  };
  for (const auto& c : cases) {
    u.server.put(DESCRIPTION, c.body);
    auto checked = check(u.settings());
    ASSERT_FALSE(checked) << c.body;
    EXPECT_EQ(checked.error().message(), c.error) << c.body;
    // apply() reads the description itself, so it must report the same text as check() for the
    // same body.
    auto r = u.apply();
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message(), c.error) << c.body;
    u.expect_unchanged(c.body);
  }
}

TEST(SelfUpdate, ServerAndSizeFailuresLeaveTheExecutableAsItWas) {
  struct Case {
    const char* name;
    // Runs after the normal release is published and the settings are built, so each case only has
    // to break one thing.
    std::function<void(Updater&, Settings&)> arrange;
    std::string error;  // what the message starts with
    bool check_fails;   // the check fails too (the description's own faults)
  } cases[] = {
      {"no description",
       [](Updater& u, Settings&) { u.server.fault(DESCRIPTION, Fault::answer(404)); },
       "Güncelleme bilgisi alınamadı (HTTP 404)", true},
      {"no server",
       [](Updater& u, Settings& s) {
         // The server ends with this lambda, so the address it had no longer answers.
         HttpServer gone;
         s.endpoint = gone.base_url() + DESCRIPTION;
         (void)u;
       },
       "Güncelleme bilgisi alınamadı: ", true},
      {"a description over its limit", [](Updater&, Settings& s) { s.description_limit = 100; },
       "Güncelleme bilgisi çok büyük", true},
      {"no package", [](Updater& u, Settings&) { u.server.fault(PACKAGE, Fault::answer(404)); },
       "Güncelleme paketi indirilemedi (HTTP 404)", false},
      {"a package cut short",
       [](Updater& u, Settings&) { u.server.fault(PACKAGE, Fault::cut_after(100000)); },
       "Güncelleme paketi indirilemedi: ", false},
      {"a package over its announced limit",
       [](Updater&, Settings& s) { s.package_limit = 200000; }, "Güncelleme paketi çok büyük",
       false},
      {"a key that cannot be read", [](Updater&, Settings& s) { s.public_key = "RWQ"; },
       "Güncelleme anahtarı geçersiz", false},
      {"a signature that cannot be read",
       [](Updater& u, Settings&) { u.publish(u.description("0.3.17", "imza")); },
       "Güncelleme imzası okunamadı", false},
      {"no executable", [](Updater& u, Settings& s) { s.exe = u.bin / "yok"; },
       "Başlatıcının kendi dosyası bulunamadı", false},
  };
  // A fresh fixture for each case, because faults set on a server would carry over to the next
  // one.
  for (const auto& c : cases) {
    Updater u;
    u.publish();
    Settings s = u.settings();
    c.arrange(u, s);
    auto checked = check(s);
    // Cases with an unreadable key or signature or a missing executable expect check() to succeed:
    // it does not look at these, and they come to light in apply().
    EXPECT_EQ(!checked, c.check_fails) << c.name;
    auto r = apply(s, u.recorder());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error)
        << c.name << ": " << r.error().message();
    u.expect_unchanged(c.name);
  }
}

TEST(SelfUpdate, APackageWithoutALengthOverTheLimitIsRefusedWhileArriving) {
  Updater u;
  ChunkedServer chunked(u.package);
  u.publish_package_at(chunked.url());
  Settings s = u.settings();
  // Without an announced length the limit can only be applied to what has arrived. Three pieces of
  // 32768 bytes make 98304 and still fit, the fourth makes 131072.
  s.package_limit = 100000;
  auto r = apply(s, u.recorder());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Güncelleme paketi çok büyük (en çok 100000 bayt)");
  ASSERT_FALSE(u.events.empty());
  // Progress beyond the limit is never reported: the piece that would cross it is refused first.
  EXPECT_LE(u.events.back().done, 100000u);
  EXPECT_FALSE(u.events.back().install);
  u.expect_unchanged("over the limit");
}

// A package announced longer than the limit is refused from its head: the body is held back
// until the call has answered, so neither the body nor the stall rule (60 s, another text)
// can be what ended it.
TEST(SelfUpdate, APackageAnnouncedOverTheLimitIsRefusedAtItsHead) {
  Updater u;
  u.publish();
  u.server.fault(PACKAGE, Fault::stalled_body());
  Settings s = u.settings();
  s.package_limit = 200000;
  auto r = apply(s, u.recorder());
  // Comes before the ASSERT lines, since a failed one would leave the test with the body still
  // held.
  u.server.release_stalled();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Güncelleme paketi çok büyük (en çok 200000 bayt)");
  EXPECT_TRUE(u.events.empty());
  u.expect_unchanged("announced over the limit");
  EXPECT_EQ(u.server.requests(PACKAGE), 1);
}

// Temporaries of installs killed before their rename are removed before the next install:
// this program's own name pattern, regular files of this user that no install holds, only.
TEST(SelfUpdate, TemporariesOfAKilledInstallAreRemovedBeforeTheNextOne) {
  Updater u;
  u.publish();
  // The suffix is six letters or digits, which together with the leading dot makes it the one name
  // in this test that should disappear.
  const std::string stale = ".varnok-launcher.yeni-Ab3xYz";
  write_file(u.bin / stale, std::string(1000, 'x'));
  write_file(u.tmp / "elsewhere", "kept");
  std::vector<std::string> kept = {
      ".varnok-launcher.yeni-Link01",   // a link (its target stays too)
      ".varnok-launcher.yeni-Dir001",   // a folder
      ".varnok-launcher.yeni-Held01",   // held by an install that is running
      ".varnok-launcher.yeni-abc",      // not six characters
      ".varnok-launcher.yeni-Ab3xYz7",  // nor here
      ".varnok-launcher.yeni-Ab-xYz",   // not a letter or digit
      "varnok-launcher.yeni-Ab3xYz",    // no leading dot
      ".other.yeni-Ab3xYz",             // another program's
  };
  fs::create_symlink(u.tmp / "elsewhere", u.bin / kept[0]);
  fs::create_directory(u.bin / kept[1]);
  // Starts at 2 because the first two names already exist as a link and a folder.
  for (std::size_t i = 2; i < kept.size(); ++i) write_file(u.bin / kept[i], "x");
  // A flock belongs to the open file, not to the process. The apply below opens the file anew and
  // meets the lock as if another process held it, so one process is enough for this test.
  const int held = ::open((u.bin / kept[2]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  if (::geteuid() == 0) {  // another user's file, where the test can make one
    kept.push_back(".varnok-launcher.yeni-Other1");
    write_file(u.bin / kept.back(), "x");
    ASSERT_EQ(::chown((u.bin / kept.back()).c_str(), 65534, 65534), 0);
  }

  auto r = u.apply();
  ::close(held);
  ASSERT_EQ(u.restarts.size(), 1u) << (r ? "" : r.error().message());
  EXPECT_EQ(read_file(u.exe), u.package);
  // The expected listing is the kept files and the launcher. Equality after sorting proves both
  // that the stale file went and that this install left no temporary of its own.
  kept.push_back("varnok-launcher");
  std::vector<std::string> listing = u.bin_listing();
  std::sort(listing.begin(), listing.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(listing, kept);
  EXPECT_EQ(read_file(u.tmp / "elsewhere"), "kept");
}

TEST(SelfUpdate, ADescriptionThatDoesNotArriveInTimeIsAnError) {
  // The server holds the answer until the test is over.
  std::mutex m;
  std::condition_variable cv;
  bool over = false;
  httplib::Server http;
  // The handler uses the mutex, the condition and the flag by reference, so the thread must be
  // joined before they go out of scope.
  http.Get(DESCRIPTION, [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return over; });
    res.set_content("{}", "application/json");
  });
  const int port = http.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { http.listen_after_bind(); });

  Updater u;
  Settings s = u.settings();
  s.endpoint = "http://127.0.0.1:" + std::to_string(port) + DESCRIPTION;
  s.description_timeout_ms = 200;
  auto c = check(s);
  {
    // The flag changes under the mutex, so the waiting handler cannot miss it between its test and
    // its wait. Release, stop and join all come before the first ASSERT: leaving the test with a
    // joinable thread would end the whole program.
    std::lock_guard lk(m);
    over = true;
  }
  cv.notify_all();
  http.stop();
  thread.join();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().message().starts_with("Güncelleme bilgisi alınamadı: "));
  EXPECT_NE(c.error().message().find("timed out"), std::string::npos) << c.error().message();
}

TEST(SelfUpdate, AFolderTheLauncherCannotWriteIsAnErrorAndChangesNothing) {
  Updater u;
  u.publish();
  // The child may run as another user, who must be able to enter both folders to reach the
  // executable.
  fs::permissions(u.tmp.path(), fs::perms(0755));
  fs::permissions(u.bin, fs::perms(0755));
  Settings s = u.settings();
  // Root writes anywhere; the check needs an ordinary user.
  const bool root = ::geteuid() == 0;
  if (!root) fs::permissions(u.bin, fs::perms(0555));
  const auto child = test::run_forked([&]() -> std::string {
    // The group goes first, because after setuid() the process no longer has the right to change
    // it. Status 2 keeps a failed switch apart from a refused install.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto r = apply(s, u.recorder());
    if (r) return "applied";
    return r.error().message();
  });
  ASSERT_EQ(child.status, 0);
  EXPECT_EQ(child.out, "Başlatıcının klasörüne yazılamıyor (" + fs::canonical(u.bin).string() +
                           "): Permission denied");
  u.expect_unchanged("unwritable");
  // The folder is tried before the download, so no package is fetched that could not be put in
  // place.
  EXPECT_EQ(u.server.requests(PACKAGE), 0);
}

TEST(SelfUpdate, TheRestartExecsTheInstalledVersionWithTheSameArguments) {
  // Works without the Updater fixture, whose restart callback only records. Here a real program
  // updates itself and is replaced by the new one.
  TempDir tmp;
  const MinisignKey key = MinisignKey::make(tmp / "k");
  fs::create_directories(tmp / "bin");
  const fs::path probe = tmp / "bin/probe";
  fs::copy_file(VARNOK_PROBE_OLD, probe);
  fs::copy_file(VARNOK_PROBE_NEW, tmp / "probe-0.3.17");
  const std::string next = read_file(tmp / "probe-0.3.17");
  HttpServer server;
  server.put("/launcher/probe-0.3.17", next);
  const ordered_json d = {
      {"version", "0.3.17"},
      {"platforms",
       {{std::string(platform::LAUNCHER_KEY),
         {{"url", "probe-0.3.17"}, {"signature", key.sign(tmp / "probe-0.3.17")}}}}}};
  server.put(DESCRIPTION, d.dump());

  const auto run =
      test::run_child(probe, {server.base_url() + DESCRIPTION, key.pub_base64(), "iki kelime"}, {});
  // One child produces all three lines: the old version prints itself and installs, the exec keeps
  // the process and its output, and the new version prints the same argument and then finds
  // nothing newer.
  EXPECT_EQ(run.out, "0.3.16 [iki kelime]\n0.3.17 [iki kelime]\ngüncel\n") << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(probe), next);
  EXPECT_EQ(fs::status(probe).permissions(), fs::perms(0755));
  // Each of the two versions asked for the description once, and only the old one fetched the
  // package.
  EXPECT_EQ(server.requests(DESCRIPTION), 2);
  EXPECT_EQ(server.requests("/launcher/probe-0.3.17"), 1);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp / "bin")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"probe"});
}

}  // namespace
}  // namespace varnok::self_update
