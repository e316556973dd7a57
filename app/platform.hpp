#pragma once
// What differs between the platforms the launcher is built for, as the self-updater needs it:
// this build's key in the launcher update description, where the running executable is and
// how the process replaces itself.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "varnok/base/error.hpp"

namespace varnok::platform {

// The key of this build's package in the description's "platforms" object.
#if defined(__linux__) && defined(__x86_64__)
inline constexpr std::string_view LAUNCHER_KEY = "linux-x86_64";
#elif defined(__APPLE__) && defined(__x86_64__)
inline constexpr std::string_view LAUNCHER_KEY = "darwin-x86_64";
#else
#error "no launcher update key for this platform"
#endif

// The file of the running executable, symbolic links resolved.
Result<std::filesystem::path> running_executable();

// Replaces the process with exe, given exe as its program name and then args. Open files are
// not handed on. Returns only when that fails.
Error exec(const std::filesystem::path& exe, const std::vector<std::string>& args);

}  // namespace varnok::platform
