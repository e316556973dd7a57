// The Syncer: the update pipeline's parts wired for one update server.
#include "varnok/update/sync.hpp"

namespace varnok::sync {

// Binds one HTTP client and one index cache to an update server: each call goes on to the free
// function of the same name with the parts it needs, so planning and patching work on the same
// cache.
Syncer::Syncer(std::string base_url)
    : client_(std::move(base_url)), cache_(std::make_unique<sync::IndexCache>()) {}

Syncer::~Syncer() = default;
Syncer::Syncer(Syncer&&) noexcept = default;
Syncer& Syncer::operator=(Syncer&&) noexcept = default;

// The const does not cover the cache: get() on a const unique_ptr still yields a pointer to a
// mutable IndexCache.
Plan Syncer::plan(const Manifest& m, const fs::path& game_dir, const State& state) const {
  return sync::plan(m, game_dir, state, cache_.get());
}

Result<void> Syncer::apply_patch(const Manifest& m, const fs::path& game_dir, State& state,
                                 const ProgressFn& progress) {
  sync::HttpChunkSource source(client_);
  return sync::apply_patch(m, game_dir, state, source, cache_.get(), progress);
}

Result<fs::path> Syncer::ensure_cuo(const Manifest& m, const Layout& layout, State& state,
                                    const ProgressFn& progress) {
  return sync::ensure_cuo(client_, m, layout, state, progress);
}

}  // namespace varnok::sync
