// Installing the ClassicUO client from its archive: streamed download, check, unpack, naming.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "sync/digest.hpp"
#include "sync/http.hpp"
#include "varnok/client_naming.hpp"
#include "varnok/files.hpp"

namespace varnok {

namespace {

std::optional<fs::path> client_executable(const fs::path& dir, std::string_view shard_name) {
  if (auto exe = launch::brand_binary(dir, shard_name)) return exe;
  return launch::find_executable(dir);
}

}  // namespace

Result<fs::path> Syncer::ensure_cuo(const Manifest& m, const Layout& layout, State& state,
                                    const ProgressFn& progress) {
  auto artifact = m.cuo_artifact();
  if (!artifact) return std::unexpected(std::move(artifact.error()));
  const fs::path dir = layout.cuo();
  const std::string& name = m.shard.name;

  if (auto exe = client_executable(dir, name); exe && state.cuo_sha == artifact->sha256)
    return *exe;

  // A no-op here (cuo_payload() is cuo()); it would clear an older layout of the folder.
  sync::clean_legacy_layout(layout.cuo(), layout.cuo_payload());
  report(progress, Progress{"client", name + " istemcisi indiriliyor", 0, artifact->size});

  // One request without retries; the archive is hashed and written piece by piece as it comes.
  // The folder and the file are made only once the head of a 2xx answer has arrived.
  const fs::path archive = dir / ".download.zip";
  sync::Sha256Stream digest;
  std::uint64_t received = 0;
  files::Fd out;
  auto open_archive = [&]() -> Result<void> {
    if (out) return {};
    if (auto r = files::ensure_dirs_below(layout.root, dir); !r) return r;
    auto made = files::create_fresh(archive);
    if (!made) return std::unexpected(std::move(made.error()));
    out = std::move(*made);
    return {};
  };

  sync::Transfer t;
  t.url = url(artifact->url);
  t.retry = false;
  t.on_head = open_archive;
  t.sink = [&](std::string_view piece) -> Result<void> {
    if (auto r = open_archive(); !r) return r;
    digest.update(piece);
    if (auto r = files::write_all(out.get(), piece); !r) {
      // A write that fails (a full disk) takes back what it wrote.
      out = files::Fd();
      ::unlink(archive.c_str());
      return fail(archive.string() + ": " + r.error().message());
    }
    received += piece.size();
    report(progress,
           Progress{"client", name + " istemcisi", received, std::max(artifact->size, received)});
    return {};
  };
  sync::Transfer* one[] = {&t};
  http_->run(one, 1, [](sync::Transfer&) {});
  if (!t.outcome) return std::unexpected(std::move(t.outcome.error()));
  if (auto r = open_archive(); !r)
    return std::unexpected(std::move(r.error()));  // an empty body still gives an (empty) archive
  if (auto r = out.close(); !r) {
    ::unlink(archive.c_str());
    return fail(archive.string() + ": " + r.error().message());
  }

  const std::string got = digest.finish();
  if (got != artifact->sha256) {
    ::unlink(archive.c_str());
    return fail("İstemci arşivi bozuk indi (" + m.classicuo.version + ", beklenen " +
                artifact->sha256 + ", çıkan " + got + ")");
  }

  report(progress,
         Progress{"client", name + " istemcisi açılıyor", artifact->size, artifact->size});
  if (auto r = sync::extract_zip(archive, dir); !r) {
    // Out of space, the archive gives its room back (the next update downloads it again); an
    // archive that cannot be read stays for a look.
    const std::string& why = r.error().message();
    if (why.ends_with(sys_message(ENOSPC)) || why.ends_with(sys_message(EDQUOT)))
      ::unlink(archive.c_str());
    return std::unexpected(std::move(r.error()));
  }
  ::unlink(archive.c_str());
  state.cuo_version = m.classicuo.version;
  state.cuo_sha = artifact->sha256;

  auto exe = client_executable(dir, name);
  if (!exe) return fail("İstemci arşivinde çalıştırılabilir dosya bulunamadı");
  return *exe;
}

}  // namespace varnok
