// Installing the ClassicUO client from its archive: streamed download, check, unpack, naming.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "varnok/base/digest.hpp"
#include "varnok/base/files.hpp"
#include "varnok/http/engine.hpp"
#include "varnok/update/client_naming.hpp"
#include "varnok/update/sync.hpp"

namespace varnok::sync {

namespace {

std::optional<fs::path> client_executable(const fs::path& dir, std::string_view shard_name) {
  if (auto exe = launch::brand_binary(dir, shard_name)) return exe;
  return launch::find_executable(dir);
}

}  // namespace

Result<fs::path> ensure_cuo(Client& client, const Manifest& m, const Layout& layout, State& state,
                            const ProgressFn& progress) {
  auto artifact = m.cuo_artifact();
  if (!artifact) return std::unexpected(std::move(artifact.error()));
  const fs::path dir = layout.cuo();
  const std::string& name = m.shard.name;

  if (auto exe = client_executable(dir, name); exe && state.cuo_sha == artifact->sha256)
    return *exe;

  // A no-op here (cuo_payload() is cuo()); it would clear an older layout of the folder.
  clean_legacy_layout(layout.cuo(), layout.cuo_payload());
  report(progress, Progress{"client", name + " istemcisi indiriliyor", 0, artifact->size});

  // One request without retries; the archive is hashed and written piece by piece as it comes.
  // The folder and the file are made only once the head of a 2xx answer has arrived.
  const fs::path archive = dir / ".download.zip";
  digest::Sha256Stream digest;
  std::uint64_t received = 0;
  http::NewFile out;
  out.open = [&]() -> Result<files::Fd> {
    if (auto r = files::ensure_dirs_below(layout.root, dir); !r)
      return std::unexpected(std::move(r.error()));
    return files::create_fresh(archive);
  };
  http::Request req = client.request(client.url(artifact->url), false);
  req.sink = [&](std::string_view piece) -> Result<void> {
    received += piece.size();
    report(progress,
           Progress{"client", name + " istemcisi", received, std::max(artifact->size, received)});
    return {};
  };
  http::Response res = http::download_to(client.engine(), out, req, &digest);
  if (!res.ok()) {
    // A write that fails (a full disk) takes back what it wrote.
    if (res.failure == http::Failure::sink && out.fd) {
      out.fd = files::Fd();
      ::unlink(archive.c_str());
      return fail(Error(archive.string() + ": " + res.error->message(), res.error->errnum()));
    }
    return fail(client.error_of(req, res));
  }
  if (!out.fd) {  // an empty body still gives an (empty) archive
    auto made = out.open();
    if (!made) return std::unexpected(std::move(made.error()));
    out.fd = std::move(*made);
  }
  if (auto r = out.fd.close(); !r) {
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
  if (auto r = extract_zip(archive, dir); !r) {
    // Out of space, the archive gives its room back (the next update downloads it again); an
    // archive that cannot be read stays for a look.
    if (const int why = r.error().errnum(); why == ENOSPC || why == EDQUOT)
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

}  // namespace varnok::sync
