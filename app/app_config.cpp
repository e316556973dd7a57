// The application configuration's values, and the look-ups the shell makes in it.
#include "app_config.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <iterator>

#include "bundle_icons.hpp"
#include "varnok/build_config.hpp"

namespace varnok::app {

// Written by the build: tools/embed_ui (page files and policy) and the icon step (window icon
// pixels).
namespace generated {
extern const std::span<const PageFile> page_files;
extern const std::string_view security_policy;
extern const std::string_view dil_js_hash;
extern const std::string_view app_js_hash;
extern const std::span<const std::uint8_t> window_icon_rgba;
}  // namespace generated

AppConfig build_app_config() {
  AppConfig c;
  c.version = APP_VERSION;
  c.security_policy = generated::security_policy;
  c.files = generated::page_files;
  c.dil_js_hash = generated::dil_js_hash;
  c.app_js_hash = generated::app_js_hash;

  // The self-updater takes its endpoint and key from here.
  c.updater_endpoints = {std::string("https://") + UPDATE_HOST + "/launcher/latest.json"};
  c.updater_public_key = UPDATER_PUBKEY;

  // Only what the page needs: listening, the folder picker, its two window buttons and the
  // drag regions. Nothing that changes the window's size, position, title, visibility or
  // decorations, no other dialog, no self-updater operation.
  c.access = {
      c.window.label,
      c.origin,
      {op::listen, op::unlisten, op::dialog_open, op::minimize, op::close, op::start_dragging}};

  c.bundle_icons = {std::begin(generated::bundle_icons), std::end(generated::bundle_icons)};
  c.window_icon_rgba = generated::window_icon_rgba;
  return c;
}

std::string page_policy(const AppConfig& config) {
  std::string p(config.security_policy);
  p += "; script-src 'self' ";
  p += config.dil_js_hash;
  p += ' ';
  p += config.app_js_hash;
  return p;
}

const PageFile* find_page_file(const AppConfig& config, std::string_view path) {
  auto it = std::ranges::find(config.files, path, &PageFile::path);
  return it == config.files.end() ? nullptr : &*it;
}

Result<std::string> unpack(const PageFile& file) {
  std::string out(file.size, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(file.packed.size(), file.packed.data(), &size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.size)
    return fail("embedded file cannot be unpacked: " + std::string(file.path));
  return out;
}

bool operation_allowed(const AppConfig& config, std::string_view window, std::string_view origin,
                       std::string_view operation) {
  const auto& g = config.access;
  return window == g.window && origin == g.origin &&
         std::ranges::find(g.operations, operation) != g.operations.end();
}

}  // namespace varnok::app
