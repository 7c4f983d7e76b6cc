/*
 * Checks the count of supplementary private use code points taken by installed fonts. The fixture
 * puts generated fonts and install records in a temporary home, and usage() collects the totals.
 * The expected values are the size of the area, the external count, the managed count and what
 * remains free, where a code point used on both sides is subtracted once.
 */
#include "install/installed_usage.h"

#include <gtest/gtest.h>

#include "install/install_metadata.h"
#include "platform/clock.h"
#include "platform/lock_file.h"
#include "support/cmap_test_fonts.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"
#include "support/wait_clock.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;
using testing::build_pua_font;
using testing::write_file;

class InstalledUsage : public ::testing::Test {
 protected:
  InstalledUsage() {
    // WINDIR replaces the default system font folders, so fonts installed on the host cannot
    // change the counts.
    home_.set("WINDIR", (home_.root() / "windows").string());
    fs::create_directories(home_.root() / "windows" / "Fonts");
  }
  // Places a font in the managed directory with an install record naming it.
  fs::path install(const std::string& key, const std::vector<uint32_t>& codepoints) {
    fs::path ttf = home_.managed_dir() / (key + ".ttf");
    write_file(ttf, build_pua_font(codepoints));
    record(key, ttf);
    return ttf;
  }
  // Separate from install() so that a test can record one file twice or name a file that does not
  // exist.
  void record(const std::string& key, const fs::path& ttf) {
    // Filled by position, so the values must follow the struct's field order; key serves as font
    // name, project id and install key.
    InstalledFontMetadata metadata{
        "/p/" + key + "/tallowick.toml", key, ttf.string(), "0.1.5", key, key, {}};
    write_file(home_.managed_dir() / (".tallowick-install-" + key + ".json"),
               *serialize_installed_font_metadata(metadata));
  }
  InstalledCodepointUsage usage() {
    auto result = collect_installed_codepoint_usage();
    // A fatal assertion cannot be used in a function that returns a value, so a failure is noted
    // and empty totals are returned.
    EXPECT_OK(result);
    return result ? *result : InstalledCodepointUsage{};
  }
  testing::HermeticHome home_;
};

std::vector<uint32_t> run(uint32_t first, uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

TEST_F(InstalledUsage, EmptyMachineCreatesTheManagedDirectoryAndCache) {
  // The area U+F0000..U+10FFFF has 0x20000, or 131072, code points.
  EXPECT_EQ(usage(), (InstalledCodepointUsage{131072, 0, 0, 131072}));
  EXPECT_TRUE(fs::exists(home_.managed_dir() / ".external-pua-cache.json"));
  EXPECT_FALSE(fs::exists(home_.managed_dir() / ".unicode-registry.lock"));
}

TEST_F(InstalledUsage, ManagedAndExternalOverlapOnce) {
  install("demo", run(0xF0000, 40));
  write_file(home_.root() / "windows" / "Fonts" / "other.ttf", build_pua_font({0xF0000}));
  // U+F0000 is in both fonts, so 131072 - 40 = 131032 remain, not 131031.
  EXPECT_EQ(usage(), (InstalledCodepointUsage{131072, 1, 40, 131032}));
}

TEST_F(InstalledUsage, RecordsAndFilesThatDoNotCount) {
  fs::path ttf = install("a", run(0xF0000, 3));
  record("a-again", ttf);                            // same file twice: once
  record("gone", home_.managed_dir() / "gone.ttf");  // file deleted: nothing
  write_file(home_.managed_dir() / "stray.ttf", build_pua_font({0xF0100}));  // no record: neither
  // The install above already created the user fonts folder as the parent of the managed one. That
  // nesting is also why the external scan must leave the managed folder out.
  fs::copy_file(ttf, home_.user_fonts() / "copy.ttf");  // a copy elsewhere: external
  EXPECT_EQ(usage(), (InstalledCodepointUsage{131072, 3, 3, 131069}));
}

TEST_F(InstalledUsage, HeldLockTimesOut) {
  fs::create_directories(home_.managed_dir());
  fs::path lock = home_.managed_dir() / ".unicode-registry.lock";
  write_file(lock, lock_file_line(1, 1));
  testing::InstantWaitClock wait;
  ScopedClock fake(wait.make());
  // Even a count takes the registry lock, so a lock held elsewhere ends in an error instead of
  // partial totals.
  auto result = collect_installed_codepoint_usage();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "timed out waiting for Unicode registry lock: " + lock.string());
}

}  // namespace
}  // namespace tallowick
