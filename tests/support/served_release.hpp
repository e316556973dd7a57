#pragma once
// The built program's small release: game files a.mul (5,000 × 'a') and sub/b.mul (7,000 × 'b')
// and a client archive whose `cuo` prints "started", published below a work folder next to a
// player's Ultima Online folder (with art.mul) and served on loopback; config.json in the data
// folder below `home` names both.
#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.hpp"
#include "support/http_server.hpp"
#include "support/publisher.hpp"

namespace varnok::test {

struct ServedRelease {
  ServedRelease(const std::filesystem::path& work, const std::filesystem::path& home);

  std::filesystem::path tmp;  // the work folder: src/, client/, site/ and uo/ below it
  std::filesystem::path home;
  std::filesystem::path root;  // the data folder below home
  std::filesystem::path uo;
  Release release;
  std::unique_ptr<HttpServer> server;

  // The program as `--cli <word>` with home as its HOME, killed when it outlasts limit.
  ChildResult run(const std::string& word, TimeLimit limit = NO_LIMIT) const;
};

}  // namespace varnok::test
