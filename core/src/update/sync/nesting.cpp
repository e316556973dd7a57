// Patch lists that no folder can hold: a listed file that is also the folder of another.
#include <string>
#include <unordered_map>

#include "varnok/base/platform.hpp"
#include "varnok/update/sync.hpp"

namespace varnok::sync {

namespace {

// A patch path as it is placed: its joined parts, keyed as this system compares names.
std::string placed_key(std::string_view path) {
  return platform::path_key(rel_join(fs::path("/"), path).relative_path().native());
}

Result<void> check_list(const std::vector<PatchFile>& list) {
  auto clash = [](const std::string& file, const std::string& below) {
    return fail("path `" + file + "` is both a file and the folder of `" + below + "`");
  };
  // By key: each listed file, and each folder that a listed file needs, with the first entry
  // that needs it.
  std::unordered_map<std::string, const std::string*> files, folders;
  for (const PatchFile& f : list) {
    const std::string key = placed_key(f.path);
    if (auto it = folders.find(key); it != folders.end()) return clash(f.path, *it->second);
    for (auto slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      std::string folder = key.substr(0, slash);
      if (auto it = files.find(folder); it != files.end()) return clash(*it->second, f.path);
      folders.try_emplace(std::move(folder), &f.path);
    }
    files.try_emplace(key, &f.path);
  }
  return {};
}

}  // namespace

Result<void> check_nesting(const Manifest& m) {
  if (auto r = check_list(m.patch); !r) return r;
  if (m.verdata) return check_list(m.verdata->patch);
  return {};
}

}  // namespace varnok::sync
