// `cmake --install`: the program, its desktop entry and the icon set; the bundle's .icns/.ico.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace varnok::test {
namespace {

// Checks the build tree in two ways: one test installs it under a temporary prefix in a child
// process and inspects the result, the other reads the bundle icons straight from the build
// directory. Both need a finished build in build_dir. Icon sizes come from PNG headers through
// png_size, so no image is decoded.
const std::filesystem::path build_dir = VARNOK_BINARY_DIR;

// Width and height from a PNG's header, or {0, 0} when it is no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  // The length test comes first because the last field read, the height, ends at byte 24.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  // Big-endian read: 00 00 01 00 gives 256. Without the unsigned char cast, a byte of 0x80 or more
  // could be sign-extended and overwrite the higher bits.
  auto be32 = [&](size_t at) {
    std::uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

TEST(Install, PutsTheProgramTheDesktopEntryAndTheIcons) {
  TempDir prefix;
  const auto r =
      run_child(VARNOK_CMAKE, {"--install", build_dir.string(), "--prefix", prefix.path().string()},
                clean_env(prefix.path()));
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  struct stat st {};
  ASSERT_EQ(stat((prefix / "bin/varnok-launcher").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  const std::string entry = read_file(prefix / "share/applications/varnok-launcher.desktop");
  EXPECT_THAT(entry, testing::StartsWith("[Desktop Entry]\n"));
  // The newline on both sides demands a whole line, so a key that merely ends in "Name=" cannot
  // match.
  for (const std::string& line : std::vector<std::string>{
           "Type=Application", "Name=Varnok Launcher", "Comment=Varnok Shard oyun başlatıcısı",
           "Icon=varnok-launcher", "Exec=varnok-launcher"})
    EXPECT_THAT(entry, testing::HasSubstr("\n" + line + "\n"));

  for (std::uint32_t size : {32u, 128u, 256u}) {
    SCOPED_TRACE(size);
    const auto dim = std::to_string(size) + "x" + std::to_string(size);
    const auto png = read_file(prefix / "share/icons/hicolor" / dim / "apps/varnok-launcher.png");
    EXPECT_EQ(png_size(png), std::make_pair(size, size));
  }
}

TEST(Install, BundleIconsAreBuilt) {
  const auto icons = build_dir / "icons";
  EXPECT_EQ(png_size(read_file(icons / "32x32.png")), std::make_pair(32u, 32u));
  EXPECT_EQ(png_size(read_file(icons / "128x128.png")), std::make_pair(128u, 128u));
  EXPECT_EQ(png_size(read_file(icons / "128x128@2x.png")), std::make_pair(256u, 256u));
  EXPECT_EQ(read_file(icons / "icon.icns").substr(0, 4), "icns");
  // The explicit length is needed because the literal starts with a NUL, which would otherwise end
  // the string at once.
  EXPECT_EQ(read_file(icons / "icon.ico").substr(0, 4), std::string("\0\0\1\0", 4));
}

}  // namespace
}  // namespace varnok::test
