/*
 * Starts a program through posix_spawnp without waiting, and turns a failed start into an error
 * with the system's text.
 */
#include "opener.hpp"

#include <spawn.h>
#include <unistd.h>

#include "varnok/base/platform.hpp"
#include "varnok/client/launch.hpp"

extern char** environ;

namespace varnok::app {

Result<void> open_detached(const std::string& program, const std::string& arg) {
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions)) return fail(sys_message(rc));
  // The opener gets none of the launcher's other files and sockets.
  int rc = platform::close_from_on_spawn(&actions, STDERR_FILENO + 1);
  // argv takes char*, so the const strings are copied.
  std::string prog = program, argument = arg;
  char* argv[] = {prog.data(), argument.data(), nullptr};
  pid_t pid = -1;
  // Skipped when the descriptor clean-up could not be set up; rc then keeps that error.
  if (rc == 0) rc = posix_spawnp(&pid, prog.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(sys_message(rc));
  launch::reap_in_background(pid);
  return {};
}

}  // namespace varnok::app
