// Entry point: `--cli <word>` runs the command-line mode; without the switch the window starts.
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli.hpp"

namespace {

// The window start. This build has no window shell, so it is the shell's fatal stop.
int start_window() {
  std::fputs(
      "launcher başlatılamadı: this build has no window; use --cli update|repair|status|play\n",
      stderr);
  return 101;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto word = varnok::cli::scan_args(args)) return varnok::cli::run(*word);
  return start_window();
}
