/*
 * Builds a complete release in the constructor and runs the launcher against it. The steps depend
 * on each other: publish needs the source and client files, the server needs release.dir, and
 * config.json needs the address of the running server.
 */
#include "support/served_release.hpp"

#include "support/fake_uo.hpp"
#include "support/temp_dir.hpp"

namespace varnok::test {

namespace fs = std::filesystem;

// root and uo are computed from home and tmp, so those two must stay declared before them.
ServedRelease::ServedRelease(const fs::path& work, const fs::path& home_dir)
    : tmp(work), home(home_dir), root(home / "Library/Application Support/Varnok"), uo(tmp / "uo") {
  make_uo_dir(uo);
  write_file(uo / "art.mul", "art");  // the publisher's base requires it
  write_file(tmp / "src/a.mul", std::string(5000, 'a'));
  write_file(tmp / "src/sub/b.mul", std::string(7000, 'b'));
  write_file(tmp / "client/cuo", "#!/bin/sh\necho started\n");
  // run_child is not involved here: the script is packed as a client, and needs its execute bits
  // set before publish reads it.
  fs::permissions(tmp / "client/cuo", fs::perms(0755));
  PublishOptions options;
  options.client_dir = tmp / "client";
  release = publish(tmp / "src", tmp / "site", options);
  server = std::make_unique<HttpServer>(release.dir);
  write_file(root / "config.json",
             "{\"uo_dir\": \"" + uo.string() + "\", \"base_url\": \"" + server->base_url() + "\"}");
}

ChildResult ServedRelease::run(const std::string& word, TimeLimit limit) const {
  return run_child(VARNOK_LAUNCHER_BIN, {"--cli", word}, clean_env(home), limit);
}

}  // namespace varnok::test
