#include "cli.hpp"

#include <cinttypes>
#include <mutex>
#include <utility>

#include "varnok/base/text.hpp"
#include "varnok/client/launcher.hpp"

namespace varnok::cli {

namespace {

// Texts from outside (the manifest, the server, file names, error messages) reach the terminal
// with their control characters shown escaped: they cannot move the cursor, recolour or retitle
// the terminal, and a one-line field cannot start a line of its own.
std::string one_line(std::string_view text) {
  return escape_controls(text, LineBreak::escape);
}

// Label padded with blanks to nine characters (not bytes: "yayın" is five), then ": ".
std::string header(std::string_view label, std::string_view value) {
  std::size_t chars = 0;
  for (unsigned char c : label) chars += (c & 0xC0) != 0x80;
  std::string line(label);
  if (chars < 9) line.append(9 - chars, ' ');
  line += ": ";
  line += one_line(value);
  line += '\n';
  return line;
}

void write_all(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// Runs the chosen command; on success gives what is printed before "Tamam.".
Result<std::string> run_command(Launcher& launcher, std::string_view word,
                                const ProgressFn& printer) {
  if (word == "play") {
    if (auto r = launcher.play(printer); !r) return std::unexpected(r.error());
    return std::string();
  }
  if (word == "status") {
    auto preview = launcher.preview();
    if (!preview) return std::unexpected(preview.error());
    return "\n" + status_line(preview->manifest.generated, preview->plan) + "\n";
  }
  if (word == "repair") {
    auto count = launcher.repair(printer);
    if (!count) return std::unexpected(count.error());
    return "\n" + std::to_string(*count) + " bozuk dosya\n";
  }
  if (auto r = launcher.update(printer); !r) return std::unexpected(r.error());
  return std::string();
}

}  // namespace

std::optional<std::string> scan_args(std::span<const std::string_view> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--cli") continue;
    if (i + 1 < args.size()) return std::string(args[i + 1]);
    return std::string("update");
  }
  return std::nullopt;
}

std::string header_lines(std::string_view root, std::string_view base_url, std::string_view channel,
                         const std::optional<std::string>& uo_dir) {
  std::string feed(base_url);
  feed += " (";
  feed += channel;
  feed += ')';
  return header("profil", root) + header("yayın", feed) +
         header("UO", uo_dir ? std::string_view(*uo_dir) : std::string_view("(seçilmedi)"));
}

std::string progress_line(const Progress& p) {
  // Unsigned 64-bit arithmetic, the quotient truncated; widths are minimums.
  std::uint64_t percent = p.total == 0 ? 0 : p.done * 100 / p.total;
  char lead[64];
  std::snprintf(lead, sizeof lead, "  [%3" PRIu64 "%%] %-9s ", percent, p.phase ? p.phase : "");
  std::string line(lead);
  line += one_line(p.label);
  line += '\n';
  return line;
}

ProgressFn make_printer(std::FILE* out) {
  // One lock for every printer: reports from several threads never share a line.
  static std::mutex lock;
  return make_progress_fn([out](Progress p) {
    std::string line = progress_line(p);
    std::lock_guard guard(lock);
    write_all(out, line);
  });
}

std::string status_line(std::string_view generated, const sync::Plan& plan) {
  std::string line = "yayın ";
  line += one_line(generated);
  line += " · " + std::to_string(plan.files.size()) + " dosya güncellenecek · " +
          std::to_string(plan.bytes) + " inecek · " + std::to_string(plan.reused) + " yerelden";
  return line;
}

int run(std::string_view word) {
  auto opened = Launcher::open();
  if (!opened) {
    write_all(stderr,
              "Açılamadı: " + escape_controls(opened.error().message(), LineBreak::keep) + "\n");
    return 1;
  }
  Launcher launcher = std::move(*opened);
  write_all(stdout, header_lines(lossy_utf8(launcher.layout.root.string()), launcher.base_url(),
                                 launcher.channel(), launcher.config.uo_dir));

  auto outcome = run_command(launcher, word, make_printer(stdout));
  if (!outcome) {
    write_all(stderr,
              "\nHata: " + escape_controls(outcome.error().message(), LineBreak::keep) + "\n");
    return 1;
  }
  write_all(stdout, *outcome + "\nTamam.\n");
  return 0;
}

}  // namespace varnok::cli
