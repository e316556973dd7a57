// Launcher::update on an installation whose 5,000 patch files are all up to date.
// The timed runs must not read any file content; bench/update_reads.sh shows it with strace
// (everything between the access() calls of MARK and MARK_END belongs to the timed runs).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

#include "support/fake_uo.hpp"
#include "support/http_server.hpp"
#include "support/publisher.hpp"
#include "support/temp_dir.hpp"
#include "varnok/client/launcher.hpp"

namespace fs = std::filesystem;
using namespace varnok;

namespace {

constexpr int FILES = 5000;
constexpr const char* MARK = "/varnok-bench-timed-updates-start";
constexpr const char* MARK_END = "/varnok-bench-timed-updates-end";

struct Installed {
  test::TempDir t;
  test::Release release;
  std::unique_ptr<test::HttpServer> server;
  Launcher l{Layout{t / "root"}, State{}, Config{}};

  Installed() {
    std::mt19937 rng(7);
    for (int i = 0; i < FILES; ++i) {
      std::string bytes(1024 + rng() % 8192, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      std::string dir = "d", name = "file";
      test::write_file(t / "src" / dir.append(std::to_string(i % 50)) /
                           name.append(std::to_string(i)).append(".mul"),
                       bytes);
    }
    test::write_file(t / "client" / "cuo", "#!/bin/sh\n");
    test::make_uo_dir(t / "uo");
    test::write_file(t / "uo" / "art.mul", "art");
    test::PublishOptions o;
    o.client_dir = t / "client";
    auto p0 = std::chrono::steady_clock::now();
    release = test::publish(t / "src", t / "release", o);
    std::fprintf(stderr, "publish: %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count());
    server = std::make_unique<test::HttpServer>(release.dir);
    if (!l.layout.ensure()) std::abort();
    l.config.uo_dir = (t / "uo").string();
    l.config.base_url = server->base_url();
    // The game folder already holds the files, so the first update rebuilds them from their
    // own chunks instead of 5,000 downloads.
    fs::copy(t / "src", l.layout.client(), fs::copy_options::recursive);
    auto t0 = std::chrono::steady_clock::now();
    auto first = l.update(nullptr);
    std::fprintf(stderr, "install of %d files: %.1f s\n", FILES,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!first || l.state.files.size() != FILES) std::abort();
  }
};

void BM_UpdateUpToDate(benchmark::State& state) {
  static Installed in;
  ::access(MARK, F_OK);
  for (auto _ : state) {
    auto r = in.l.update(nullptr);
    if (!r) state.SkipWithError(r.error().full().c_str());
  }
  ::access(MARK_END, F_OK);
  state.counters["files"] = FILES;
}

}  // namespace

BENCHMARK(BM_UpdateUpToDate)->Unit(benchmark::kMillisecond)->MinTime(1);
