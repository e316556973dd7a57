// The rebuild fed from a chunk source of its own, with no update server at all.
#include <gtest/gtest.h>
#include <zstd.h>

#include <map>
#include <string>
#include <vector>

#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"
#include "varnok/update/chunk.hpp"
#include "varnok/update/sync.hpp"

namespace varnok {
namespace {

namespace fs = std::filesystem;
using test::random_bytes;

// Chunk objects held in memory; counts what the rebuild asks for.
struct MemorySource final : sync::ChunkSource {
  // Compressed chunk objects, keyed by the hash of their raw content.
  std::map<std::string, std::string> objects;
  // Hashes in the order they were handled, including those that had no object.
  std::vector<std::string> asked;

  // Calls got once for each wanted chunk, passing its index in wanted so the caller can match
  // answers to chunks. The loop tests i before lowering it, so three chunks are answered as 2, 1,
  // 0 and an empty list makes no call. A missing object becomes an error result and the loop goes
  // on.
  void fetch(std::span<const ChunkRef* const> wanted,
             const std::function<void(std::size_t, Result<std::string>&)>& got) override {
    // Completion order need not be the order asked.
    for (std::size_t i = wanted.size(); i-- > 0;) {
      asked.push_back(wanted[i]->h);
      auto it = objects.find(wanted[i]->h);
      // Both branches name the type because the conditional operator needs one common type. The
      // object is a copy, so a callback that moves from it does not empty the map.
      Result<std::string> object = it == objects.end()
                                       ? Result<std::string>(fail("no object " + wanted[i]->h))
                                       : Result<std::string>(it->second);
      got(i, object);
    }
  }
};

PatchFile cut_into(MemorySource& source, std::string path, std::string_view content) {
  PatchFile f{std::move(path), content.size(), chunk::sha256(content), {}};
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  for (auto sp : chunk::cut(bytes, chunk::MIN_SIZE, chunk::AVG_SIZE, chunk::MAX_SIZE)) {
    auto piece = content.substr(sp.offset, sp.length);
    std::string z(ZSTD_compressBound(piece.size()), '\0');
    z.resize(ZSTD_compress(z.data(), z.size(), piece.data(), piece.size(), 3));
    f.chunks.push_back(ChunkRef{chunk::sha256(piece), piece.size(), z.size()});
    // Uses the hash stored in the list, since z is moved here; a repeated piece just overwrites
    // its equal.
    source.objects[f.chunks.back().h] = std::move(z);
  }
  return f;
}

TEST(ChunkSource, RebuildTakesOnlyTheMissingChunksFromTheSource) {
  test::TempDir tmp;
  const fs::path game = tmp / "client";
  fs::create_directories(game);
  const std::string old_copy = random_bytes(3 << 20, 7);
  // The new file starts with the whole old copy and adds 1 MiB, so chunks from the first 3 MiB can
  // come from disk.
  const std::string content = old_copy + random_bytes(1 << 20, 8);
  test::write_file(game / "verdata.mul", old_copy);

  MemorySource source;
  PatchFile f = cut_into(source, "verdata.mul", content);
  sync::ByteMeter meter;
  // Runs without an index cache and without a progress callback; both may be null.
  ASSERT_TRUE(sync::rebuild_file(game, f, source, nullptr, meter, nullptr));

  EXPECT_EQ(test::read_file(game / "verdata.mul"), content);
  EXPECT_FALSE(source.asked.empty());
  EXPECT_LT(source.asked.size(), f.chunks.size()) << "the old copy's chunks are reused";
}

TEST(ChunkSource, AFailedChunkEndsTheRebuildWithItsError) {
  test::TempDir tmp;
  const fs::path game = tmp / "client";
  fs::create_directories(game);
  MemorySource source;
  PatchFile f = cut_into(source, "map0.mul", random_bytes(1 << 20, 9));
  // The chunk stays in the file's list but has no object any more, so fetch answers it with an
  // error.
  source.objects.erase(f.chunks.front().h);
  sync::ByteMeter meter;
  auto r = sync::rebuild_file(game, f, source, nullptr, meter, nullptr);
  ASSERT_FALSE(r);
  // The source's message comes through unchanged, with no text put in front.
  EXPECT_EQ(r.error().message(), "no object " + f.chunks.front().h);
  EXPECT_FALSE(fs::exists(game / "map0.mul"));
}

}  // namespace
}  // namespace varnok
