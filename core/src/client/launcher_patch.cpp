// The Launcher's choice of patch set and of the Ultima Online folder.
#include "varnok/base/text.hpp"
#include "varnok/client/launcher.hpp"
#include "varnok/client/profile.hpp"

namespace varnok {

namespace fs = std::filesystem;

// Leaves a manifest with a single patch list, so later steps need not know the mode. Without a
// verdata section the ordinary list stays, whatever the mode.
Manifest effective(Manifest manifest, std::string_view mode) {
  if (mode == "verdata" && manifest.verdata) manifest.patch = std::move(manifest.verdata->patch);
  manifest.verdata.reset();
  return manifest;
}

namespace {

std::string decide_mode(const Manifest& manifest, const fs::path& dir,
                        std::map<std::string, FpEntry>& cache) {
  if (!manifest.verdata) return "full";
  return verify::base_matches(dir, manifest.verdata->requires_, cache) ? "verdata" : "full";
}

}  // namespace

Manifest Launcher::choose_patch(Manifest manifest, const fs::path& dir) {
  std::string mode = decide_mode(manifest, dir, state.fp_cache);
  // An empty stored mode counts as "full", so a fresh state does not trigger a reset when "full"
  // is chosen.
  std::string current = state.patch_mode.empty() ? "full" : state.patch_mode;
  if (mode == current) return effective(std::move(manifest), mode);

  // Both sets are cleared whatever the old and the new mode.
  std::vector<std::string> paths;
  for (const auto& pf : manifest.patch) paths.push_back(pf.path);
  if (manifest.verdata)
    for (const auto& pf : manifest.verdata->patch) paths.push_back(pf.path);
  // The recorded files and base folder are forgotten along with the deleted files; the empty
  // base_from makes run_update clone the base again.
  profile::reset_patch_set(layout.client(), paths);
  state.files.clear();
  state.base_from.clear();
  state.patch_mode = mode;
  return effective(std::move(manifest), mode);
}

// Decides the mode as choose_patch does, but deletes no client files and leaves the stored mode
// alone.
Manifest Launcher::effective_manifest(Manifest manifest) {
  auto dir = uo_dir();
  std::string mode = dir ? decide_mode(manifest, *dir, state.fp_cache) : "full";
  return effective(std::move(manifest), mode);
}

Result<verify::UoCheck> Launcher::set_uo_dir(fs::path dir, const Manifest* manifest) {
  verify::UoCheck check = verify::check_uo_dir(dir, manifest ? &manifest->base : nullptr);
  // A folder that fails the check is returned as a value with ok unset, not as an error, and the
  // configuration keeps its old folder.
  if (!check.ok) return check;
  config.uo_dir = path_text(dir);
  if (auto r = config.save(layout.config()); !r) return std::unexpected(r.error());
  return check;
}

}  // namespace varnok
