#pragma once
// Content-defined chunking (FastCDC 2020) and the one digest of the system, SHA-256.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnok::chunk {

struct Span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const Span&) const = default;
};

// Chunk hash (lowercase hex) -> where it first occurs in the buffer.
using Index = std::unordered_map<std::string, Span>;

// Cut points of FastCDC 2020 (normalisation level 1) over a whole buffer.
std::vector<Span> cut(std::span<const std::uint8_t> data, std::size_t min_size,
                      std::size_t avg_size, std::size_t max_size);

inline constexpr std::size_t MIN_SIZE = 256 * 1024;
inline constexpr std::size_t AVG_SIZE = 1024 * 1024;
inline constexpr std::size_t MAX_SIZE = 4 * 1024 * 1024;

// Chunks the buffer with the update server's sizes; first occurrence of a hash wins.
Index index_local(std::span<const std::uint8_t> data);

std::string hex(std::span<const std::uint8_t> bytes);
std::string sha256(std::span<const std::uint8_t> bytes);
inline std::string sha256(std::string_view s) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}
// "chunks/{first two characters}/{hash}.zst"
std::string object_path(std::string_view hash);

}  // namespace varnok::chunk
