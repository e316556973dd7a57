// Helper of rebuild_vs_casync.sh: prepares a large patch file with a changed old copy, serves a
// release folder over loopback, and runs the launcher's update of the patch file against it.
//
//   rebuild_tool prepare WORK SIZE_MIB REGIONS REGION_MIB
//       WORK/new.bin (random), WORK/old.bin (new.bin with REGIONS regions of REGION_MIB MiB
//       replaced), WORK/release/{live/manifest.json, chunks/xx/<hash>.zst} (zstd level 3)
//   rebuild_tool serve DIR       prints the base URL, serves DIR until stdin closes
//   rebuild_tool update URL GAME_DIR
//       fetches live/manifest.json, plans and rebuilds; prints the plan, seconds and peak RSS
#include <sys/resource.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.hpp"
#include "varnok/update/chunk.hpp"
#include "varnok/update/sync.hpp"

namespace fs = std::filesystem;
using namespace varnok;

namespace {

// Overwrites len bytes starting at from, which must lie within the string. The seed alone decides
// the bytes, and the last step is cut to what remains: a length of 20 is written as 8, 8 and 4.
void fill_random(std::string& s, std::size_t from, std::size_t len, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (std::size_t i = from; i < from + len; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, from + len - i));
  }
}

// Creates the parent folders and replaces an existing file; throws when the file cannot be opened
// or the write fails.
void write_whole(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Writes the new file, the changed old copy, then the compressed chunks and the manifest
// describing them. Each region has to fit in its share of the file, size / regions.
int prepare(const fs::path& work, std::size_t size_mib, std::size_t regions,
            std::size_t region_mib) {
  const std::size_t size = size_mib << 20, region = region_mib << 20;
  std::string data(size, '\0');
  fill_random(data, 0, size, 1);
  write_whole(work / "new.bin", data);

  std::string old = data;
  for (std::size_t r = 0; r < regions; ++r) {
    // Centres each region in its equal share of the file. With 1024 MiB and 4 regions of 16 MiB a
    // share is 256 MiB, so the regions start at 120, 376, 632 and 888 MiB.
    const std::size_t at = (size / regions) * r + (size / regions - region) / 2;
    // These seeds differ from the 1 used for the new file, so the regions get other bytes than the
    // ones they replace.
    fill_random(old, at, region, 1000 + r);
  }
  write_whole(work / "old.bin", old);
  // Swapping with an empty temporary frees the old copy's memory before the compression starts;
  // clear() could keep it.
  std::string().swap(old);

  const auto spans =
      chunk::cut(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                 chunk::MIN_SIZE, chunk::AVG_SIZE, chunk::MAX_SIZE);
  // Sized up front so that each worker writes only its own slots, without a lock, and the
  // references stay in file order whichever chunk finishes first.
  std::vector<ChunkRef> refs(spans.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  // hardware_concurrency() may return 0 when the count is unknown; one worker then does it all.
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    workers.emplace_back([&] {
      std::string z;
      // The atomic increment gives each index to one worker only. A worker stops at its first
      // index past the end, so the counter finishes above the number of chunks.
      for (std::size_t i; (i = next++) < spans.size();) {
        const std::string_view piece(data.data() + spans[i].offset, spans[i].length);
        // The buffer first grows to the worst-case size, then shrinks to the compressed length.
        z.resize(ZSTD_compressBound(piece.size()));
        z.resize(ZSTD_compress(z.data(), z.size(), piece.data(), piece.size(), 3));
        // The hash and n describe the uncompressed piece, z the stored object; the object's path
        // comes from that same hash.
        refs[i] = {chunk::sha256(piece), piece.size(), z.size()};
        write_whole(work / "release" / chunk::object_path(refs[i].h), z);
      }
    });
  }
  for (auto& w : workers) w.join();

  nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
  // Each chunk becomes an array of three: hash, raw size, compressed size.
  for (const auto& c : refs) chunks.push_back({c.h, c.n, c.z});
  nlohmann::ordered_json m = {
      {"schema", 1},
      {"generated", "2027-01-01T00:00:00Z"},
      {"channel", "live"},
      {"shard",
       {{"name", "Bench"}, {"host", "127.0.0.1"}, {"port", 2593}, {"client_version", "7"}}},
      {"classicuo", {{"version", "1"}, {"platforms", nlohmann::ordered_json::object()}}},
      {"base",
       {{"required", nlohmann::ordered_json::array()},
        {"clone_globs", nlohmann::ordered_json::array()},
        {"fingerprint", nlohmann::ordered_json::array()}}},
      {"patch",
       {{{"path", "big.mul"},
         {"size", size},
         {"sha256", chunk::sha256(data)},
         {"chunks", chunks}}}}};
  write_whole(work / "release/live/manifest.json", m.dump());
  std::cout << spans.size() << " chunks\n";
  return 0;
}

int serve(const fs::path& dir) {
  test::HttpServer server(dir);
  // std::endl flushes, so a script reading through a pipe gets the address while the server is
  // still running.
  std::cout << server.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

int update(const std::string& url, const fs::path& game) {
  // Taken before the manifest is fetched, so both printed times include that download.
  const auto start = std::chrono::steady_clock::now();
  sync::Syncer s(url);
  auto m = s.fetch_manifest("live");
  if (!m) {
    std::cerr << m.error().full() << "\n";
    return 1;
  }
  State state;
  // Used only for the printed figures: apply_patch is given the manifest, not this plan.
  const sync::Plan p = s.plan(*m, game, state);
  const auto planned = std::chrono::steady_clock::now();
  // Peak RSS never falls, so the reading at the end can only equal or exceed this one; the
  // difference is what the rebuild added.
  rusage after_plan{};
  getrusage(RUSAGE_SELF, &after_plan);
  auto r = s.apply_patch(*m, game, state, nullptr);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::cerr << r.error().full() << "\n";
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("plan: %llu chunks, %.1f MB to download, %.1f MB reused\n",
              static_cast<unsigned long long>(p.chunks), static_cast<double>(p.bytes) / 1e6,
              static_cast<double>(p.reused) / 1e6);
  // Linux reports ru_maxrss in KiB, hence the division by 1024 for MiB.
  std::printf(
      "update: %.2f s (plan %.2f s included), peak RSS %.1f MiB (%.1f MiB by the end of the "
      "plan)\n",
      secs, std::chrono::duration<double>(planned - start).count(),
      static_cast<double>(ru.ru_maxrss) / 1024.0,
      static_cast<double>(after_plan.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

// A command needs both its word and its exact number of arguments; anything else prints the usage
// and returns 2. A size that is not a number makes std::stoul throw, which ends the program.
int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 5 && a[0] == "prepare")
    return prepare(a[1], std::stoul(a[2]), std::stoul(a[3]), std::stoul(a[4]));
  if (a.size() == 2 && a[0] == "serve") return serve(a[1]);
  if (a.size() == 3 && a[0] == "update") return update(a[1], a[2]);
  std::cerr << "usage: rebuild_tool prepare WORK SIZE_MIB REGIONS REGION_MIB | serve DIR | "
               "update URL GAME_DIR\n";
  return 2;
}
