// Builds the chunk index of one file and prints its number of distinct chunks (for timing the
// index as a whole process beside a plain whole-file digest of the same file).
#include <cstdio>

#include "varnok/update/chunk.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: index_tool FILE\n");
    return 2;
  }
  auto idx = varnok::chunk::index_file(argv[1]);
  if (!idx) {
    std::fprintf(stderr, "%s\n", idx.error().full().c_str());
    return 1;
  }
  std::printf("%zu\n", idx->size());
  return 0;
}
