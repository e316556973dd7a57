#pragma once
// Content-defined chunking (FastCDC 2020) and the chunk index of local copies.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "varnok/base/digest.hpp"
#include "varnok/base/error.hpp"

namespace varnok::chunk {

struct Span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const Span&) const = default;
};

// Chunk hash (lowercase hex) -> where it first occurs in the buffer.
using Index = std::unordered_map<std::string, Span>;

// The 64-bit gear values of FastCDC: first 8 bytes (big-endian) of MD5 of 64 bytes equal to i.
extern const std::array<std::uint64_t, 256> GEAR;

// Length of the chunk that starts at data[0], data.size() being all the bytes that remain
// (or at least max_size of them). Parameters as for cut().
std::size_t cut_length(std::span<const std::uint8_t> data, std::size_t min_size,
                       std::size_t avg_size, std::size_t max_size);

// Cut points of FastCDC 2020 (normalisation level 1) over a whole buffer. The masks come from
// round(log2(avg_size)), clamped to the published table (averages of 64 B .. 16 MiB); min_size
// below 2 counts as 2 and max_size 0 as 1, so every chunk is at least one byte long.
std::vector<Span> cut(std::span<const std::uint8_t> data, std::size_t min_size,
                      std::size_t avg_size, std::size_t max_size);

// For tests: cut() worked out from the bytes as they come, `piece` bytes at a time, the way
// index_file judges the blocks it reads.
std::vector<Span> cut_streamed(std::span<const std::uint8_t> data, std::size_t min_size,
                               std::size_t avg_size, std::size_t max_size, std::size_t piece);

inline constexpr std::size_t MIN_SIZE = 256 * 1024;
inline constexpr std::size_t AVG_SIZE = 1024 * 1024;
inline constexpr std::size_t MAX_SIZE = 4 * 1024 * 1024;

// Chunks the buffer with the update server's sizes; first occurrence of a hash wins.
// Digests are computed on a few threads while the chunker runs.
Index index_local(std::span<const std::uint8_t> data);

// The same index over a file read in small blocks (offsets are file offsets), so a large file
// is never held whole in memory. Links are followed; fails when the file cannot be opened or read
// or is not a regular file (a folder, a FIFO, a device), without waiting for a FIFO's writer. A
// file that another program shortens meanwhile gives the index of what could be read.
Result<Index> index_file(const std::filesystem::path& path);
// The same over an open file, read with pread(2) from its start.
Result<Index> index_fd(int fd);

// For tests: called after every read of index_file (possibly on several threads at once) with
// the file, the offset and the bytes read, so that a test can change the file between reads.
// An empty function removes the hook.
void set_read_hook(std::function<void(int fd, std::uint64_t offset, std::size_t got)> hook);

// The chunk hashes are the system's one digest.
using digest::hex;
using digest::sha256;
using digest::sha256_digest;

// "chunks/{first two characters}/{hash}.zst". A hash shorter than two characters, or whose
// first two bytes are not both ASCII, gets the folder "_" instead: no server holds such an
// object, so its download fails like any missing chunk.
std::string object_path(std::string_view hash);

}  // namespace varnok::chunk
