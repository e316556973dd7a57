#pragma once
// Publishes a release the way the update server lays it out: a folder of files becomes
// {channel}/manifest.json, chunks/xx/{hash}.zst objects (compressed by the zstd tool) and a
// client archive made by the zip tool.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "varnok/update/chunk.hpp"
#include "varnok/update/manifest.hpp"

namespace varnok::test {

// "Test Shard" on 127.0.0.1:2593; a base that requires art.mul.
Shard default_shard();
Base default_base();

struct PublishOptions {
  std::string channel = "live";
  std::string generated = "2027-01-01T00:00:00Z";
  Shard shard = default_shard();
  // Files below client_dir go into the client archive; empty: no archive and no platforms.
  std::filesystem::path client_dir;
  std::string cuo_version = "1.0.0";
  std::string platform = std::string(Manifest::PLATFORM);
  Base base = default_base();
  // Files below verdata_dir form the verdata set; empty: no verdata set.
  std::filesystem::path verdata_dir;
  std::vector<FileFp> verdata_requires;
  // Chunker sizes; tests use smaller ones to get many chunks from small files.
  std::size_t min_size = chunk::MIN_SIZE;
  std::size_t avg_size = chunk::AVG_SIZE;
  std::size_t max_size = chunk::MAX_SIZE;
  int zstd_level = 3;
  bool record_z = true;  // false writes z = 0 (compressed size not given)
};

struct Release {
  std::filesystem::path dir;            // the release root, what the server serves
  std::filesystem::path manifest_path;  // dir/{channel}/manifest.json
  std::string manifest_text;
  Manifest manifest;
  std::vector<ChunkRef> chunks;  // every distinct chunk object, in first-occurrence order
  std::filesystem::path client_zip;
};

// Publishes src (every regular file below it, in path order) into out. Throws
// std::runtime_error when a tool fails.
Release publish(const std::filesystem::path& src, const std::filesystem::path& out,
                const PublishOptions& options = {});

// The patch file record of bytes cut with the given sizes (z left 0).
PatchFile patch_file(std::string_view path, std::string_view bytes, std::size_t min_size,
                     std::size_t avg_size, std::size_t max_size);

// Compresses bytes with the zstd tool.
std::string zstd_compress(std::string_view bytes, int level = 3);

// Runs a shell command; throws std::runtime_error unless it exits with 0.
void run(const std::string& command);
// The text quoted for the shell.
std::string shell_quote(std::string_view s);

}  // namespace varnok::test
