#pragma once
// The command-line mode: `--cli <word>` runs one command without a window and reports on
// the terminal.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "varnok/base/progress.hpp"
#include "varnok/update/sync.hpp"

namespace varnok::cli {

// The command word when the arguments (after the program name) hold the switch `--cli`:
// the argument after its first occurrence, or "update" when it is the last one.
std::optional<std::string> scan_args(std::span<const std::string_view> args);

// The three header lines, each ending in a line break.
std::string header_lines(std::string_view root, std::string_view base_url, std::string_view channel,
                         const std::optional<std::string>& uo_dir);

// "  [{percent}%] {phase} {label}" and a line break.
std::string progress_line(const Progress& p);

// The printer handed to the update: one whole line per report, from any thread.
ProgressFn make_printer(std::FILE* out);

// "yayın {generated} · {files} dosya güncellenecek · {bytes} inecek · {reused} yerelden"
std::string status_line(std::string_view generated, const sync::Plan& plan);

// Runs one command to its end; 0 on success, 1 on failure.
int run(std::string_view word);

}  // namespace varnok::cli
