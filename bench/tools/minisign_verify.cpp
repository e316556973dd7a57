// Verifies a file's minisign signature with the self-updater's verifier, as `minisign -V`
// does (for verify_vs_minisign.sh):
//   minisign_verify <public-key file> <file> <signature file>
// Exit status 0 when the signature verifies, 1 otherwise (the reason on standard error).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "minisign.hpp"

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varnok::minisign;
  if (argc != 4) {
    std::fputs("usage: minisign_verify <public-key file> <file> <signature file>\n", stderr);
    return 2;
  }
  auto key = PublicKey::from_file_text(slurp(argv[1]));
  auto sig = key ? Signature::parse(slurp(argv[3])) : std::unexpected(key.error());
  if (!key || !sig) {
    std::fprintf(stderr, "%s\n", (key ? sig.error() : key.error()).message().c_str());
    return 1;
  }
  const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  auto r = verify_fd(*key, *sig, fd);
  ::close(fd);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
