#pragma once
// Pseudo-random test contents, the same for a seed on every run and every machine.
#include <cstddef>
#include <cstdint>
#include <string>

namespace varnok::test {

// n bytes of mt19937_64 seeded with `seed`, each draw laid out as eight little-endian bytes.
std::string random_bytes(std::size_t n, std::uint64_t seed);

}  // namespace varnok::test
