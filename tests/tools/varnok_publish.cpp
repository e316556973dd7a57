// varnok-publish: publishes a folder as an update-server release (for the demo and manual runs).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "support/publisher.hpp"

namespace {

constexpr const char* USAGE =
    "usage: varnok-publish <src-dir> <out-dir> [--client DIR] [--cuo-version V] [--channel NAME]\n"
    "         [--shard NAME] [--host HOST] [--port N] [--website URL] [--discord URL]\n"
    "         [--news-url URL] [--generated TEXT] [--verdata DIR]\n"
    "         [--sizes MIN,AVG,MAX] [--level N] [--no-z]\n";

// Status 2 marks a wrong command line; a failed publish ends with 1.
[[noreturn]] void usage() {
  std::fputs(USAGE, stderr);
  std::exit(2);
}

}  // namespace

// The two folders come first and the options start at index 3. Options not given keep the defaults
// of PublishOptions, and when one is repeated the last value wins.
int main(int argc, char** argv) {
  using namespace varnok::test;
  if (argc < 3) usage();
  PublishOptions o;
  for (int i = 3; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Handled before the value check because it takes no value and may be the last argument.
    if (a == "--no-z") {
      o.record_z = false;
      continue;
    }
    if (i + 1 >= argc) usage();
    // Stepping i here keeps the value from being read as an option: for "--level 3" the loop goes
    // on after the 3.
    const std::string v = argv[++i];
    if (a == "--client") {
      o.client_dir = v;
    } else if (a == "--cuo-version") {
      o.cuo_version = v;
    } else if (a == "--channel") {
      o.channel = v;
    } else if (a == "--shard") {
      o.shard.name = v;
    } else if (a == "--host") {
      o.shard.host = v;
    } else if (a == "--port") {
      o.shard.port = static_cast<std::uint16_t>(std::stoul(v));
    } else if (a == "--website") {
      o.shard.website = v;
    } else if (a == "--discord") {
      o.shard.discord = v;
    } else if (a == "--news-url") {
      o.shard.news_url = v;
    } else if (a == "--generated") {
      o.generated = v;
    } else if (a == "--verdata") {
      o.verdata_dir = v;
    } else if (a == "--level") {
      o.zstd_level = std::stoi(v);
    } else if (a == "--sizes") {
      // sscanf must fill all three sizes: "1,2,3" passes, while "1,2" gives 2 and ends in usage().
      if (std::sscanf(v.c_str(), "%zu,%zu,%zu", &o.min_size, &o.avg_size, &o.max_size) != 3)
        usage();
    } else {
      usage();
    }
  }
  try {
    const Release r = publish(argv[1], argv[2], o);
    // The results go to stdout, the manifest path alone on the first line; errors go to stderr.
    std::printf("%s\n%zu chunk objects\n", r.manifest_path.c_str(), r.chunks.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnok-publish: %s\n", e.what());
    return 1;
  }
  return 0;
}
