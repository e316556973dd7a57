/*
 * Starts children in two ways, as a spawned program or as a forked function, and reports both
 * endings as a ChildResult. run_child sends output to files in a temporary folder and reads them
 * after the child has ended, while run_forked reads a pipe as the child runs. Both finish through
 * wait_for, which reaps the child, and status_of, which folds exit codes and signals into one
 * number.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace varnok::test {

namespace {

// Waits for pid to end, killing it once limit has passed (when there is one); its wait status.
int wait_for(pid_t pid, TimeLimit limit, bool& timed_out) {
  timed_out = false;
  if (limit > TimeLimit::zero()) {
    // waitpid has no timeout, but a pidfd turns readable when the process ends, so poll can wait
    // for the end or the limit without reaping.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) throw std::runtime_error(std::string("pidfd_open failed: ") + strerror(errno));
    pollfd p{pidfd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    // Zero means the limit ran out first. The waitpid below still reaps the killed child and
    // yields its real wait status.
    if (n == 0) {
      timed_out = true;
      ::kill(pid, SIGKILL);
    }
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return wstatus;
}

int status_of(int wstatus) {
  // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, TimeLimit limit) {
  TempDir capture;
  const std::string out_path = (capture / "out").string();
  const std::string err_path = (capture / "err").string();

  std::vector<std::string> argv_s{program.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers lead into argv_s, which must be complete by now and stay unchanged until the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  // posix_spawn does not search PATH, and it returns the error number instead of setting errno.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program.string() + ": " + strerror(rc));

  ChildResult result;
  result.status = status_of(wait_for(pid, limit, result.timed_out));
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

std::map<std::string, std::string> clean_env(const std::filesystem::path& home) {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "LANG", "LC_ALL"}) {
    // A variable unset here stays unset in the child instead of becoming empty.
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  env["HOME"] = home.string();
  return env;
}

ChildResult run_forked(const std::function<std::string()>& body, TimeLimit limit) {
  ChildResult r;
  int pipefd[2];
  if (::pipe(pipefd) != 0) return r;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return r;
  }
  if (pid == 0) {
    ::close(pipefd[0]);
    const std::string out = body();
    for (std::size_t off = 0; off < out.size();) {
      const ssize_t n = ::write(pipefd[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipefd[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    if (limit > TimeLimit::zero()) {
      // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as expired.
      const auto left = std::chrono::ceil<TimeLimit>(deadline - std::chrono::steady_clock::now());
      if (left <= TimeLimit::zero()) {
        r.timed_out = true;
        ::kill(pid, SIGKILL);
        break;
      }
      pollfd p{pipefd[0], POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check above.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    }
    const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipefd[0]);
  bool killed = false;
  // wait_for clears the flag it is given, so a separate one keeps the r.timed_out set by the loop.
  r.status = status_of(wait_for(pid, NO_LIMIT, killed));
  return r;
}

}  // namespace varnok::test
