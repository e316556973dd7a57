/*
 * Expands a seed into a reproducible string, drawing eight bytes at a time.
 */
#include "support/random_bytes.hpp"

#include <random>

namespace varnok::test {

std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = rng();
    // With n = 10, the second draw supplies only bytes 8 and 9.
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

}  // namespace varnok::test
