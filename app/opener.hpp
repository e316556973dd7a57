#pragma once
// The desktop's opener: hands a web address or a folder to the program the player chose for it.
#include <string>

#include "varnok/base/error.hpp"

namespace varnok::app {

// The platform's opener command, looked up on PATH.
#ifdef __APPLE__
inline constexpr const char* PLATFORM_OPENER = "open";
#else
inline constexpr const char* PLATFORM_OPENER = "xdg-open";
#endif

// Starts program with arg as its one argument (no shell in between) and does not wait for it;
// the exited process is reaped in the background. An error carries the system's description.
Result<void> open_detached(const std::string& program, const std::string& arg);

}  // namespace varnok::app
