// Entry point: `--cli <word>` runs the command-line mode; without the switch the window starts.
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto word = varnok::cli::scan_args(args)) return varnok::cli::run(*word);
  std::fputs(
      "Varnok Launcher: the window is not part of this build yet; use --cli "
      "update|repair|status|play.\n",
      stderr);
  return 1;
}
