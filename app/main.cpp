// Entry point: `--cli <word>` runs the command-line mode; without the switch the window starts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "shell.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto word = varnok::cli::scan_args(args)) return varnok::cli::run(*word);
  const int status = varnok::shell::run({args.begin(), args.end()});
  // The window is closed: end now, without tearing down what running commands still use (a
  // started game client keeps running on its own).
  std::fflush(nullptr);
  std::_Exit(status);
}
