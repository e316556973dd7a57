#pragma once
// The fixed description of the desktop program: identity, the one window and its look, the
// page's security policy and embedded files, the self-updater's settings, the shell operations
// the page may call, and the icons. Everything is settled at build time; nothing is read at run
// time and nothing changes while the program runs. GTK-free: the shell reads it, tests check it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varnok/base/error.hpp"

namespace varnok::app {

// One page file as the build packed it: Brotli bytes and the unpacked length.
struct PageFile {
  std::string_view path;          // absolute, e.g. "/index.html"
  std::string_view content_type;  // e.g. "text/html; charset=utf-8"
  std::span<const std::uint8_t> packed;
  std::size_t size = 0;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0xff;
};

struct WindowConfig {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = "Varnok Launcher";
  int width = 900;  // inner (page) size, logical pixels
  int height = 600;
  bool centred = true;
  bool resizable = false;
  bool minimisable = true;  // no effect with GTK, which has no such switch
  bool closable = true;
  bool maximisable = true;  // no effect with GTK: no maximise control exists; the size is fixed
  bool decorated = false;
  bool shadow = true;  // no effect with GTK: the window manager shadows a frameless window or not
  bool transparent = false;  // no effect with GTK: the window has no alpha visual and is opaque
  Rgba background{0x0b, 0x0a, 0x08, 0xff};
  bool visible = true;  // shown at start
  bool focused = true;
  bool fullscreen = false;
  bool maximised = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_keys = false;  // no effect with GTK: WebKitGTK binds no zoom keys and none are added
  bool first_click_activates_only = true;
  bool file_drop_handling = true;  // drops go to the shell, which swallows them
};

// Shell operations the page can ask for, by their bridge names.
namespace op {
inline constexpr std::string_view listen = "event.listen";
inline constexpr std::string_view unlisten = "event.unlisten";
inline constexpr std::string_view dialog_open = "dialog.open";
inline constexpr std::string_view minimize = "window.minimize";
inline constexpr std::string_view close = "window.close";
inline constexpr std::string_view start_dragging = "window.start_dragging";
}  // namespace op

// One grant: the operations a window may call from pages of one origin.
struct AccessGrant {
  std::string_view window;
  std::string_view origin;
  std::vector<std::string_view> operations;
};

struct AppConfig {
  std::string_view product_name = "Varnok Launcher";
  std::string version;
  std::string_view description = "Varnok Shard oyun başlatıcısı";
  std::string_view authors = "";
  std::string_view technical_name = "varnok-launcher";
  std::string_view identifier = "example.varnok.launcher";

  // The program's own origin: a custom secure scheme.
  std::string_view scheme = "varnok";
  std::string_view origin = "varnok://app";

  WindowConfig window;
  // The page's policy and files, both from app/page.json; `page_policy` adds the script sources.
  std::string_view security_policy;
  std::span<const PageFile> files;
  std::string_view dil_js_hash;  // 'sha256-<base64>'
  std::string_view app_js_hash;

  // The self-updater's two settings; all others are its defaults.
  std::vector<std::string> updater_endpoints;
  std::string updater_public_key;

  AccessGrant access;
  bool page_interface = true;  // window.shell is injected into the window's pages

  std::vector<std::string_view> bundle_icons;      // from VARNOK_BUNDLE_ICONS, as installed
  std::span<const std::uint8_t> window_icon_rgba;  // 32 × 32, 4,096 bytes
  int window_icon_size = 32;
};

// Assembles the configuration (cheap; no file is read).
AppConfig build_app_config();

// The Content-Security-Policy header value of the page's answers.
std::string page_policy(const AppConfig& config);

// The embedded file at `path` ("/index.html"), or none.
const PageFile* find_page_file(const AppConfig& config, std::string_view path);

// The unpacked bytes of `file`.
Result<std::string> unpack(const PageFile& file);

// Whether the access list lets pages of `origin` in window `window` call `operation`.
bool operation_allowed(const AppConfig& config, std::string_view window, std::string_view origin,
                       std::string_view operation);

}  // namespace varnok::app
