/*
 * Publishes a small release from a source, a client and a verdata folder, then checks the returned
 * description against the files written to the output folder. Chunk objects and the client archive
 * are unpacked with the zstd and unzip command-line tools, so the written formats are tested
 * independently of the program's own readers.
 */
#include "support/publisher.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace varnok::test {
namespace {

TEST(Publisher, WritesManifestChunkObjectsAndClientArchive) {
  TempDir src, client, verdata, out;
  std::string big(200000, '\0');
  // A fixed arithmetic pattern: the same bytes on each run, yet varied enough to give
  // content-based chunking something to cut on.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_file(src / "map0.mul", big);
  std::filesystem::create_directories(src / "sub");
  write_file(src / "sub/small.txt", "small");
  write_file(client / "cuo", "#!/bin/sh\n");
  // A prefix of map0.mul, so that chunking both files from the start yields a common first chunk.
  write_file(verdata / "verdata.mul", big.substr(0, 50000));

  PublishOptions o;
  o.client_dir = client.path();
  o.verdata_dir = verdata.path();
  o.verdata_requires = {{"art.mul", 10, std::string(64, 'e')}};
  o.min_size = 4096;
  o.avg_size = 16384;
  o.max_size = 65536;
  const Release r = publish(src.path(), out.path(), o);

  EXPECT_EQ(read_file(out / "live/manifest.json"), r.manifest_text);
  ASSERT_EQ(r.manifest.patch.size(), 2u);
  EXPECT_EQ(r.manifest.patch[0].path, "map0.mul");
  EXPECT_EQ(r.manifest.patch[1].path, "sub/small.txt");
  EXPECT_EQ(r.manifest.patch[0].sha256, chunk::sha256(big));
  // With chunks of at most 65536 bytes, 200000 bytes need at least four.
  EXPECT_GT(r.manifest.patch[0].chunks.size(), 3u);
  ASSERT_TRUE(r.manifest.verdata);
  EXPECT_EQ(r.manifest.verdata->requires_, o.verdata_requires);
  ASSERT_EQ(r.manifest.verdata->patch.size(), 1u);

  // Every chunk object decodes (with the zstd tool) to bytes of its own hash; z is its size.
  for (const auto& c : r.chunks) {
    const auto obj = out / chunk::object_path(c.h);
    EXPECT_EQ(std::filesystem::file_size(obj), c.z);
    run("zstd -q -d -f " + shell_quote(obj.string()) + " -o " +
        shell_quote((out / "raw").string()));
    const std::string raw = read_file(out / "raw");
    EXPECT_EQ(raw.size(), c.n);
    EXPECT_EQ(chunk::sha256(raw), c.h);
  }
  // The verdata file starts with the same bytes: its first chunk is shared, not written twice.
  EXPECT_EQ(r.manifest.verdata->patch[0].chunks[0], r.manifest.patch[0].chunks[0]);

  auto art = r.manifest.cuo_artifact();
  ASSERT_TRUE(art) << art.error().full();
  EXPECT_EQ(out.path() / art->url, r.client_zip);
  EXPECT_EQ(art->sha256, chunk::sha256(read_file(r.client_zip)));
  run("unzip -p " + shell_quote(r.client_zip.string()) + " cuo > " +
      shell_quote((out / "cuo.out").string()));
  EXPECT_EQ(read_file(out / "cuo.out"), "#!/bin/sh\n");
}

}  // namespace
}  // namespace varnok::test
