// profile::clone_base of a 5,000-file base folder against `cp -al` of the same tree.
// VARNOK_BENCH_DIR picks the volume (default: the system's temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "varnok/client/profile.hpp"

namespace fs = std::filesystem;
using namespace varnok;

namespace {

// Also the count that the clone benchmarks check their results against.
constexpr int FILES = 5000;

// Owns the folder on disk: the constructor builds the base tree and the destructor removes the
// root. The benchmarks put their copies under the same root, so they are removed with it and sit
// beside the base, as hard links need a single volume.
struct Tree {
  fs::path root;
  fs::path base;
  std::uint64_t bytes = 0;

  Tree() {
    const char* dir = std::getenv("VARNOK_BENCH_DIR");
    // An empty variable counts as unset. The temporary path behind c_str() lives until the end of
    // this statement, long enough to be copied into root.
    root = fs::path(dir && *dir ? dir : fs::temp_directory_path().c_str()) /
           ("varnok-clone-bench-" + std::to_string(::getpid()));
    base = root / "base";
    std::mt19937_64 rng(42);
    // Mixed sizes: mostly small files, a few large ones (sparse, so the tree is cheap to
    // make; linking costs the same whatever the size).
    for (int i = 0; i < FILES; ++i) {
      std::string d = "d", e = "e";
      // 40 and 7 share no factor, so the files spread over 280 folders of 17 or 18 files; file 45
      // lands in d5/e3.
      fs::path dir = base / d.append(std::to_string(i % 40)) / e.append(std::to_string(i % 7));
      fs::create_directories(dir);
      // The test for 500 comes first because its multiples are also multiples of 50. That makes 10
      // files of 256 to 320 MiB, 90 of 1 to 9 MiB and 4,900 below 64 KiB, possibly empty.
      std::uint64_t size = i % 500 == 0  ? (256ull << 20) + rng() % (64 << 20)
                           : i % 50 == 0 ? (1 << 20) + rng() % (8 << 20)
                                         : rng() % (64 << 10);
      fs::path file = dir / ("file" + std::to_string(i) + ".mul");
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
      ::close(fd);
      bytes += size;
    }
  }
  ~Tree() { fs::remove_all(root); }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_CloneBase(benchmark::State& state) {
  Tree& t = tree();
  fs::path dst = t.root / "clone";
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass must start without a destination, or there would be files to skip; the removal is
    // kept out of the timing.
    fs::remove_all(dst);
    state.ResumeTiming();
    auto r = profile::clone_base(t.base, dst, Manifest{}, nullptr);
    if (!r || r->linked + r->copied != FILES) state.SkipWithError("clone failed");
  }
  state.counters["files"] = FILES;
  state.counters["GiB"] = static_cast<double>(t.bytes) / (1 << 30);
}

void BM_CpAl(benchmark::State& state) {
  Tree& t = tree();
  fs::path dst = t.root / "cp";
  std::string cmd = "cp -al '" + t.base.string() + "' '" + dst.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    // With the folder still there, cp would put the tree inside it, as cp/base.
    fs::remove_all(dst);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp -al failed");
  }
}

// The peer of a clone-capable volume: copy-on-write copies of the same tree.
void BM_CpReflink(benchmark::State& state) {
  Tree& t = tree();
  fs::path dst = t.root / "reflink";
  // File 0 is in d0/e0. With "always", cp fails instead of falling back to a plain copy, so the
  // exit status tells whether the volume can share blocks.
  const std::string probe = "cp --reflink=always '" + t.base.string() + "/d0/e0/file0.mul' '" +
                            t.root.string() + "/probe' 2>/dev/null";
  if (std::system(probe.c_str()) != 0) {
    state.SkipWithError("no reflinks on this volume");
    return;
  }
  std::string cmd = "cp -r --reflink=always '" + t.base.string() + "' '" + dst.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dst);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp --reflink failed");
  }
}

void BM_CloneBaseRepeat(benchmark::State& state) {
  Tree& t = tree();
  fs::path dst = t.root / "repeat";
  // The first clone, outside the timing, fills the destination; the loop then measures a clone
  // that finds all 5,000 files in place and must skip each one.
  fs::remove_all(dst);
  if (!profile::clone_base(t.base, dst, Manifest{}, nullptr)) state.SkipWithError("clone failed");
  for (auto _ : state) {
    auto r = profile::clone_base(t.base, dst, Manifest{}, nullptr);
    if (!r || r->skipped != FILES) state.SkipWithError("repeat made files");
  }
}

}  // namespace

BENCHMARK(BM_CpAl)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CpReflink)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CloneBase)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CloneBaseRepeat)->Unit(benchmark::kMillisecond)->MinTime(2);
