#include <cstdio>

int main() {
  std::fputs("Varnok Launcher: the window is not part of this build yet; use --cli.\n", stderr);
  return 1;
}
