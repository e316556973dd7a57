// The command line's own formatting: progress lines, header lines, the status line, the
// argument scan, and the printer's whole lines under two threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli.hpp"

namespace varnok::cli {
namespace {

// Fixes the command line's text byte for byte, mostly as tables of input and exact output, so a
// change in padding, rounding or escaping shows up here. The formatters are called directly with
// made-up values, some holding control characters that must come out as visible escapes. The last
// test instead sends reports through a real printer from two threads and reads back what reached
// the stream.
struct LineCase {
  const char* phase;
  std::string label;
  std::uint64_t done, total;
  std::string line;
};

TEST(ProgressLine, Table) {
  // The percentage is a whole-number division with no upper cap: 2 of 3 gives 66, 25 of 2 gives
  // 1250, and a total of 0 gives 0. The phase is padded to nine characters plus one space, so a
  // longer phase pushes its label right and is not cut.
  const LineCase cases[] = {
      {"manifest", "Güncelleme bilgisi alınıyor", 0, 1,
       "  [  0%] manifest  Güncelleme bilgisi alınıyor\n"},
      {"ready", "Hazır", 1, 1, "  [100%] ready     Hazır\n"},
      {"base", "", 0, 0, "  [  0%] base      \n"},  // total 0, empty label
      {"patch", "a.mul", 120, 100, "  [120%] patch     a.mul\n"},
      {"patch", "x", 2, 3, "  [ 66%] patch     x\n"},  // truncated, not rounded
      {"patch", "x", 7, 1000, "  [  0%] patch     x\n"},
      {"patch", "big", 25, 2, "  [1250%] patch     big\n"},  // widths are minimums
      {"phaselonger", "l", 1, 2, "  [ 50%] phaselonger l\n"},
      {"client", "Varnok istemcisi", 5'000'000'000ull, 10'000'000'000ull,
       "  [ 50%] client    Varnok istemcisi\n"},
      // A label from outside: its controls shown escaped, on its own line.
      {"patch", "a\x1b[2J\r\nb\xc2\x9b.mul", 1, 1,
       "  [100%] patch     a\\x1b[2J\\x0d\\x0ab\\u009b.mul\n"},
  };
  for (const auto& c : cases) {
    Progress p{c.phase, c.label, c.done, c.total};
    EXPECT_EQ(progress_line(p), c.line) << c.phase << " " << c.done << "/" << c.total;
  }
}

TEST(HeaderLines, LabelsPaddedToNineCharacters) {
  // Padding counts characters, not bytes: the dotless i in yayın takes two bytes in UTF-8, yet
  // four spaces still bring the label to nine.
  EXPECT_EQ(header_lines("/h/Library/Application Support/Varnok", "https://u.example", "live",
                         std::nullopt),
            "profil   : /h/Library/Application Support/Varnok\n"
            "yayın    : https://u.example (live)\n"
            "UO       : (seçilmedi)\n");
  EXPECT_EQ(header_lines("/r", "", "beta", std::string("/games/UO Classic")),
            "profil   : /r\n"
            "yayın    :  (beta)\n"
            "UO       : /games/UO Classic\n");
  EXPECT_EQ(
      header_lines("/r\x1b[2J", "https://u.example\x07", "live\nTamam.", std::string("/uo\x9b")),
      "profil   : /r\\x1b[2J\n"
      "yayın    : https://u.example\\x07 (live\\x0aTamam.)\n"
      "UO       : /uo\\x9b\n");
}

TEST(StatusLine, PlainDecimalNumbers) {
  sync::Plan plan;
  plan.files = {"a.mul", "b.mul", "c.mul"};
  // The chunk count appears nowhere in the expected line; only the number of files, the bytes and
  // the reused amount do.
  plan.chunks = 9;
  plan.bytes = 1234567;
  plan.reused = 0;
  EXPECT_EQ(status_line("2026-05-01T10:00:00Z", plan),
            "yayın 2026-05-01T10:00:00Z · 3 dosya güncellenecek · 1234567 inecek · 0 yerelden");
  EXPECT_EQ(status_line("", sync::Plan{}),
            "yayın  · 0 dosya güncellenecek · 0 inecek · 0 yerelden");
  EXPECT_EQ(status_line("\x1b]0;x\x07\n\nTamam.", sync::Plan{}),
            "yayın \\x1b]0;x\\x07\\x0a\\x0aTamam. · 0 dosya güncellenecek · 0 inecek · 0 yerelden");
}

struct ScanCase {
  std::vector<std::string_view> args;
  std::optional<std::string> word;
};

TEST(ScanArgs, Table) {
  // The word is whatever follows the first exact --cli, with its letter case kept, even when that
  // is another --cli. With nothing after it the word is update; without the flag there is none.
  const ScanCase cases[] = {
      {{}, std::nullopt},
      {{"--cli"}, "update"},
      {{"a", "--cli", "status", "b"}, "status"},
      {{"--cli", "--cli"}, "--cli"},
      {{"--cli", "Play"}, "Play"},
      {{"--CLI", "status"}, std::nullopt},
      {{"--cli=status"}, std::nullopt},
      {{"-cli", "status", "--cli", "repair", "--cli", "play"}, "repair"},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_args(c.args), c.word) << c.args.size();
}

TEST(Printer, EveryReportIsOneWholeLineFromTwoThreads) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ProgressFn printer = make_printer(out);
  constexpr int kReports = 2000;
  const std::string long_label(300, 'x');
  // Both threads report through the same printer object, so keeping lines whole is up to the
  // printer; the test adds no lock.
  auto produce = [&](const char* phase) {
    for (int i = 0; i < kReports; ++i) report(printer, Progress{phase, long_label, 1, 2});
  };
  std::thread a(produce, "base"), b(produce, "patch");
  a.join();
  b.join();

  // Needed between writing and reading on one stream, and only after both joins, when no thread
  // can still write.
  std::rewind(out);
  std::string text;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  std::fclose(out);

  std::istringstream lines(text);
  int base = 0, patch = 0;
  for (std::string line; std::getline(lines, line);) {
    // Whole lines are compared, so a mixed line matches neither form, and the two counts catch
    // lost or repeated ones.
    if (line == "  [ 50%] base      " + long_label)
      ++base;
    else if (line == "  [ 50%] patch     " + long_label)
      ++patch;
    else
      ADD_FAILURE() << "torn line: " << line.substr(0, 40);
  }
  EXPECT_EQ(base, kReports);
  EXPECT_EQ(patch, kReports);
}

}  // namespace
}  // namespace varnok::cli
