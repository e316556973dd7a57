#pragma once
// The window: one frameless 900 × 600 window showing the embedded page. The GTK/WebKitGTK
// backend lives in this folder; a macOS counterpart would implement the same entry point.
#include <string>
#include <vector>

namespace varnok::shell {

// Window mode: builds the configuration, opens the launcher and runs the event loop until the
// window closes. Returns the process status (0, or 101 for a fatal start stop, or 1 when the
// launcher cannot be opened). `args` are the arguments after the program name.
int run(const std::vector<std::string>& args);

}  // namespace varnok::shell
