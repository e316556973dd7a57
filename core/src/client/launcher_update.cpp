// The Launcher's update, repair and play.
#include <exception>

#include "varnok/base/text.hpp"
#include "varnok/client/launch.hpp"
#include "varnok/client/launcher.hpp"
#include "varnok/client/profile.hpp"

namespace varnok {

namespace fs = std::filesystem;

sync::Syncer Launcher::syncer() const {
  return sync::Syncer(base_url());
}

// Takes no lock and goes through effective_manifest, so looking at the plan does not switch the
// patch set or delete client files.
Result<UpdatePreview> Launcher::preview() {
  refresh_state();
  sync::Syncer sync = syncer();
  auto fetched = sync.fetch_manifest(channel());
  if (!fetched) return std::unexpected(fetched.error());
  Manifest manifest = effective_manifest(std::move(*fetched));
  sync::Plan plan = sync.plan(manifest, layout.client(), state);
  return UpdatePreview{std::move(manifest), std::move(plan)};
}

namespace {

// Clones the base files; an exception from the clone or its progress callback ends the
// update with an error instead of leaving it.
Result<profile::CloneReport> clone_base_guarded(const fs::path& src, const fs::path& dst,
                                                const Manifest& manifest,
                                                const ProgressFn& progress) {
  try {
    return profile::clone_base(src, dst, manifest, progress);
  } catch (const std::exception& e) {
    return fail(std::string("Oyun dosyaları kopyalanırken görev çöktü: ") + e.what());
  } catch (...) {
    return fail("Oyun dosyaları kopyalanırken görev çöktü");
  }
}

// The update itself; the caller holds the data folder's lock.
Result<UpdateResult> run_update(Launcher& l, const ProgressFn& progress) {
  auto dir = l.uo_dir();
  if (!dir) return fail("Önce UO Mondain's Legacy klasörünü seçin");
  report(progress, Progress{"manifest", "Güncelleme bilgisi alınıyor", 0, 1});

  sync::Syncer sync = l.syncer();
  auto fetched = sync.fetch_manifest(l.channel());
  if (!fetched) return std::unexpected(fetched.error());
  report(progress, Progress{"manifest", fetched->generated, 1, 1});
  // The manifest's paths are checked before choose_patch, the clone or the patch step uses them to
  // delete or write files.
  if (auto r = sync::check_paths(*fetched); !r) return std::unexpected(std::move(r.error()));

  verify::UoCheck check = verify::check_uo_dir(*dir, &fetched->base);
  if (!check.ok) return fail(check.summary());

  // Must come before the base_from comparison below, because a change of mode clears base_from and
  // so forces the clone.
  Manifest manifest = l.choose_patch(std::move(*fetched), *dir);

  auto exe = sync.ensure_cuo(manifest, l.layout, l.state, progress);
  if (!exe) return std::unexpected(exe.error());

  std::string from = path_text(*dir);
  // The base is cloned only when the chosen folder differs from the recorded one. The record is
  // set after success, so a failed clone is tried again by the next update.
  if (from != l.state.base_from) {
    auto cloned = clone_base_guarded(*dir, l.layout.client(), manifest, progress);
    if (!cloned) return std::unexpected(cloned.error());
    l.state.base_from = std::move(from);
  }

  // Runs on every update, also when the clone was skipped, so map1 files that turned up in the
  // client folder since then go too.
  profile::drop_map1(l.layout.client());

  if (auto r = sync.apply_patch(manifest, l.layout.client(), l.state, progress); !r)
    return std::unexpected(r.error());

  // Recorded only once the patch is in place; an earlier failure returns before this and leaves
  // the old value.
  l.state.manifest_generated = manifest.generated;
  if (auto r = l.save(); !r) return std::unexpected(r.error());
  report(progress, Progress{"ready", "Hazır", 1, 1});
  return UpdateResult{std::move(manifest), std::move(*exe)};
}

}  // namespace

Result<UpdateResult> Launcher::update(const ProgressFn& progress) {
  // The lock stays in this local until run_update has returned. lock_data also rereads state.json,
  // so the update starts from what the last holder saved.
  auto lock = lock_data();
  if (!lock) return std::unexpected(std::move(lock.error()));
  return run_update(*this, progress);
}

// Returns how many patch files failed verification. It restores nothing itself: it drops their
// records and leaves the work to run_update, called directly because the lock is already held
// here.
Result<std::uint64_t> Launcher::repair(const ProgressFn& progress) {
  auto lock = lock_data();
  if (!lock) return std::unexpected(std::move(lock.error()));
  sync::Syncer sync = syncer();
  auto fetched = sync.fetch_manifest(channel());
  if (!fetched) return std::unexpected(fetched.error());
  if (auto r = sync::check_paths(*fetched); !r) return std::unexpected(std::move(r.error()));
  Manifest manifest = std::move(*fetched);
  // With no folder chosen the ordinary patch list is still verified, but run_update then ends with
  // an error and the count is not returned.
  if (auto dir = uo_dir()) manifest = choose_patch(std::move(manifest), *dir);

  const fs::path game = layout.client();
  const std::uint64_t n = manifest.patch.size();
  std::uint64_t damaged = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const PatchFile& file = manifest.patch[i];
    report(progress, Progress{"patch", "Denetleniyor: " + file.path, i, n});
    if (!sync::verify_file(file, game)) {
      state.files.erase(file.path);
      ++damaged;
    }
  }
  // Forces clone_base to go over the base files again; it skips targets whose size already
  // matches, so only missing or differently sized ones are made anew.
  state.base_from.clear();
  // Saved before the update so that the dropped records reach the disk even if run_update then
  // fails, for example without a network.
  if (auto r = save(); !r) return std::unexpected(r.error());
  if (auto r = run_update(*this, progress); !r) return std::unexpected(r.error());
  return damaged;
}

Result<void> Launcher::play(const ProgressFn& progress) {
  auto lock = lock_data();
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto updated = run_update(*this, progress);
  if (!updated) return std::unexpected(updated.error());
  // Needs the manifest that the update settled on, and comes before the launch so that the client
  // starts with the new settings. A failure here means no client is started.
  auto settings = launch::write_settings(layout.cuo(), layout.client(), updated->manifest,
                                         config.account, config.shard_host);
  if (!settings) return std::unexpected(settings.error());
  // Success means that the process was started; its exit is not waited for here, and the lock is
  // held until this call returns.
  auto child = launch::launch(updated->exe, layout.cuo(), layout.logs());
  if (!child) return std::unexpected(child.error());
  return {};
}

}  // namespace varnok
