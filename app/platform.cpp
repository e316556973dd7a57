// The platform pieces of the self-updater.
#include "platform.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace varnok::platform {

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error(ec.message()).context("Başlatıcının kendi dosyası bulunamadı"));
  return exe;
}

Error exec(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Close-on-exec rather than closing: when exec fails the process goes on with its files.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Kernels before 5.11 lack the flag: mark each open descriptor one by one.
    const long top = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (top > 0 ? top : 1024); ++fd) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  ::execv(argv[0], argv.data());
  return Error("Başlatıcı yeniden başlatılamadı: " + sys_message(errno));
}

}  // namespace varnok::platform
