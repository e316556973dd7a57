// Chunker and chunk index on 1 GiB of random bytes, beside single-core OpenSSL SHA-256
// and coreutils' sha256sum over the same bytes.
#include "varnok/update/chunk.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

using namespace varnok;

// 2^30 bytes is a multiple of 8, so the 8-byte copies that fill the buffer end exactly at its last
// byte.
constexpr std::size_t SIZE = std::size_t{1} << 30;

// The buffer is filled on the first call and shared afterwards. The fixed seed gives the same
// bytes in each run, so results of separate runs can be compared. Callers fetch it before their
// timed loop, which keeps the fill out of the figures.
const std::vector<std::uint8_t>& data() {
  static const std::vector<std::uint8_t> buf = [] {
    std::vector<std::uint8_t> b(SIZE);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < SIZE; i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(b.data() + i, &v, 8);
    }
    return b;
  }();
  return buf;
}

// The same bytes as a file (page cache warm after the first read).
const std::filesystem::path& data_file() {
  // The process id in the name keeps two runs at the same time from writing over each other's
  // file.
  static const std::filesystem::path p = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("varnok-bench-" + std::to_string(::getpid()) + ".bin");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before a benchmark opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data().data()), static_cast<std::streamsize>(SIZE));
    std::atexit([] { std::filesystem::remove(data_file()); });
    return path;
  }();
  return p;
}

void BM_Chunker(benchmark::State& st) {
  const auto& d = data();
  for (auto _ : st) {
    auto spans = chunk::cut(d, chunk::MIN_SIZE, chunk::AVG_SIZE, chunk::MAX_SIZE);
    benchmark::DoNotOptimize(spans.data());
    // Assigned, not added up, so the report shows the chunks of one pass, however many iterations
    // ran.
    st.counters["chunks"] = static_cast<double>(spans.size());
  }
  // Total over the iterations, from which the library derives bytes per second: 3 iterations count
  // as 3 GiB.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * SIZE));
}

void BM_IndexLocal(benchmark::State& st) {
  const auto& d = data();
  for (auto _ : st) {
    auto idx = chunk::index_local(d);
    benchmark::DoNotOptimize(idx.size());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * SIZE));
}

void BM_IndexFile(benchmark::State& st) {
  const auto& p = data_file();
  for (auto _ : st) {
    auto idx = chunk::index_file(p);
    if (!idx) st.SkipWithError(idx.error().message().c_str());
    benchmark::DoNotOptimize(idx->size());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * SIZE));
}

// Peer: OpenSSL's SHA-256 on one core (what `openssl speed -evp sha256` measures).
void BM_OpenSslSha256OneCore(benchmark::State& st) {
  const auto& d = data();
  for (auto _ : st) benchmark::DoNotOptimize(chunk::sha256_digest(d));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * SIZE));
}

// Peer: `sha256sum` of the same bytes as a file.
void BM_Sha256sumTool(benchmark::State& st) {
  const std::string cmd = "sha256sum " + data_file().string() + " >/dev/null";
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) st.SkipWithError("sha256sum failed");
    // The hashing happens in a child process, so the wall-clock time around the call is what gets
    // reported.
    st.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * SIZE));
}

BENCHMARK(BM_Chunker)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_IndexLocal)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_IndexFile)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenSslSha256OneCore)->Unit(benchmark::kMillisecond)->MinTime(2);
// UseManualTime makes the library take the time set in the loop. The count is fixed at two runs, 2
// GiB in all, instead of a minimum time.
BENCHMARK(BM_Sha256sumTool)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace
