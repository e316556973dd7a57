// A program that updates itself as the launcher does, for the restart test:
//   self_update_probe <description address> <public key in base64> [more arguments]
// prints its version and arguments, then installs a newer version and execs it, or says
// "güncel" when none is offered. PROBE_VERSION is set when it is built.
#include <cstdio>
#include <string>
#include <vector>

#include "self_update.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return 2;
  auto s = varnok::self_update::default_settings(args);
  s.endpoint = args[0];
  s.public_key = args[1];
  s.version = PROBE_VERSION;
  std::printf("%s", PROBE_VERSION);
  for (std::size_t i = 2; i < args.size(); ++i) std::printf(" [%s]", args[i].c_str());
  std::printf("\n");
  std::fflush(stdout);
  auto r = varnok::self_update::apply(s, {});
  if (!r) {
    std::printf("hata: %s\n", r.error().message().c_str());
    return 1;
  }
  std::printf("güncel\n");
  return 0;
}
