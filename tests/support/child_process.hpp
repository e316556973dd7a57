#pragma once
// Runs a program as a child process with exactly the given environment and captures what it
// writes. Standard input is /dev/null.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace varnok::test {

struct ChildResult {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;
  std::string err;
  bool timed_out = false;  // killed at the end of its time limit
};

// A child's time limit: none, or killed (SIGKILL) once it has run this long.
using TimeLimit = std::chrono::milliseconds;
inline constexpr TimeLimit NO_LIMIT{0};

// env replaces the whole environment; the child's output goes through files, never a pipe,
// so a chatty child cannot block.
ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, TimeLimit limit = NO_LIMIT);

// Runs body in a forked child, for steps that must not touch this process (giving up root,
// a network namespace of its own, a call that may never return). What body returns comes back
// as out (status 0); body may also end the child early with ::_exit(code), which comes back as
// status.
ChildResult run_forked(const std::function<std::string()>& body, TimeLimit limit = NO_LIMIT);

// PATH and LANG of this process plus HOME: what the launcher needs and nothing of the caller's
// own launcher settings (VARNOK_* are left out).
std::map<std::string, std::string> clean_env(const std::filesystem::path& home);

}  // namespace varnok::test
