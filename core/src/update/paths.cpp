/*
 * Chooses the launcher's data folder under the user's home and creates its directories.
 * default_root passes a profile name from the environment to root_for, which builds the path
 * without touching the disk; ensure creates the folders later.
 */
#include "varnok/update/paths.hpp"

#include <cstdlib>

#include "varnok/base/files.hpp"
#include "varnok/base/text.hpp"

namespace varnok {

Result<Layout> Layout::default_root() {
  const char* v = std::getenv("VARNOK_PROFIL");
  std::string name = v ? v : "";
  // An unset variable and invalid UTF-8 both end as an empty name, which selects the plain
  // "Varnok" folder.
  if (!valid_utf8(name)) name.clear();
  return root_for(name);
}

Result<Layout> Layout::root_for(std::string_view profile) {
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home) return fail("Ev klasörü bulunamadı");
  std::string filtered;
  // Other bytes are dropped, so "test 1" and "test1" share "Varnok-test1".
  for (char c : profile) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-')
      filtered += c;
  }
  std::string folder = filtered.empty() ? "Varnok" : "Varnok-" + filtered;
  return Layout{fs::path(home) / "Library/Application Support" / folder};
}

Result<void> Layout::ensure() const {
  for (const fs::path& dir : {root, client(), cuo(), root / "cache", logs()}) {
    if (int err = files::make_dirs(dir); err != 0)
      return fail(dir.string() + " oluşturulamadı: " + sys_message(err));
  }
  return {};
}

fs::path rel_join(const fs::path& base, std::string_view rel) {
  fs::path out = base;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    // ".." is skipped, not resolved: "/a/../b" gives base/a/b.
    if (!part.empty() && part != "." && part != "..") out /= fs::path(std::string(part));
    start = end + 1;
  }
  return out;
}

}  // namespace varnok
