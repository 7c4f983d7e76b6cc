/*
 * Checks how font folders, lock files, state files and installed names are derived from
 * environment variables and from a manifest's folder. Tests that depend on the environment change
 * it through a HermeticHome and then call the path functions, which accept a platform so that
 * Windows rules can be checked on another host. A variable stays changed for the later checks of
 * the same test, so their order matters.
 */
#include "install/install_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;
using testing::HermeticHome;

TEST(UserFontsDir, LinuxUsesAbsoluteXdgDataHome) {
  HermeticHome home;
  home.set("XDG_DATA_HOME", "/data/share");
  EXPECT_EQ(*user_fonts_dir(Platform::Linux), fs::path("/data/share/fonts"));
}

TEST(UserFontsDir, LinuxFallsBackToHomeWhenXdgDataHomeIsRelativeOrUnset) {
  HermeticHome home;
  // Relative, empty and unset values all lead to the same fallback under the home folder.
  for (std::optional<std::string> value :
       {std::optional<std::string>("relative/share"), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    SCOPED_TRACE(value.value_or("<unset>"));
    home.set("XDG_DATA_HOME", value);
    EXPECT_EQ(*user_fonts_dir(Platform::Linux), home.home() / ".local/share/fonts");
  }
}

// Without an argument the host's rule applies. The fixture's own paths must agree with it, because
// other tests place files through them.
TEST(UserFontsDir, HermeticHomeMatchesTheHostRule) {
  HermeticHome home;
  EXPECT_EQ(*user_fonts_dir(), home.user_fonts());
  EXPECT_EQ(*managed_install_dir(), home.managed_dir());
}

// Walks down the precedence: LOCALAPPDATA first, then HOME, then USERPROFILE. AppData/Local is
// added only under the last two.
TEST(UserFontsDir, WindowsRules) {
  HermeticHome home;
  home.set("HOME", "/h");
  home.set("LOCALAPPDATA", "/local");
  EXPECT_EQ(*user_fonts_dir(Platform::Windows), fs::path("/local/Microsoft/Windows/Fonts"));
  home.set("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(*user_fonts_dir(Platform::Windows),
            fs::path("/h/AppData/Local/Microsoft/Windows/Fonts"));
  home.set("HOME", std::nullopt);
  home.set("USERPROFILE", "/profile");
  EXPECT_EQ(*user_fonts_dir(Platform::Windows),
            fs::path("/profile/AppData/Local/Microsoft/Windows/Fonts"));
  // An empty HOME counts as a home folder.
  home.set("HOME", "");
  // USERPROFILE is still /profile here, yet the empty HOME wins and leaves a relative path.
  EXPECT_EQ(*user_fonts_dir(Platform::Windows), fs::path("AppData/Local/Microsoft/Windows/Fonts"));
}

TEST(UserFontsDir, NoHomeFailsEvenWithOtherVariablesSet) {
  HermeticHome home;
  home.set("HOME", std::nullopt);
  home.set("USERPROFILE", std::nullopt);
  for (Platform platform : {Platform::Windows, Platform::Linux}) {
    auto dir = user_fonts_dir(platform);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().full_text(),
              "cannot resolve user home directory from HOME or USERPROFILE");
  }
  EXPECT_FALSE(external_font_roots());
}

TEST(StatePaths, NamesInTheirFolders) {
  // The install lock sits beside the managed folder, while the registry files and their lock sit
  // inside it.
  fs::path fonts = "/f";
  EXPECT_EQ(managed_install_dir(fonts), fs::path("/f/tallowick"));
  EXPECT_EQ(install_lock_path(fonts), fs::path("/f/.tallowick-install.lock"));
  EXPECT_EQ(registry_lock_path("/m"), fs::path("/m/.unicode-registry.lock"));
  EXPECT_EQ(unicode_registry_path("/m"), fs::path("/m/.unicode-registry.json"));
  EXPECT_EQ(external_pua_cache_path("/m"), fs::path("/m/.external-pua-cache.json"));
}

TEST(ExternalFontRoots, WindirWinsWhenSet) {
  HermeticHome home;
  // WINDIR takes effect even for Platform::Linux, where it replaces the system folders and the
  // .fonts folder but keeps the user fonts folder.
  home.set("WINDIR", "/win");
  std::vector<fs::path> expected{"/win/Fonts", home.user_fonts()};
  EXPECT_EQ(*external_font_roots(Platform::Linux), expected);
  home.set("LOCALAPPDATA", "/local");
  expected = {"/win/Fonts", "/local/Microsoft/Windows/Fonts"};
  EXPECT_EQ(*external_font_roots(Platform::Windows), expected);
}

TEST(ExternalFontRoots, DefaultFolders) {
  HermeticHome home;
  home.set("LOCALAPPDATA", std::nullopt);
  std::vector<fs::path> linux_roots{"/usr/share/fonts", "/usr/local/share/fonts", home.user_fonts(),
                                    home.home() / ".fonts"};
  EXPECT_EQ(*external_font_roots(Platform::Linux), linux_roots);
  // Joined with the path operator, so the separator before Fonts is the host's own.
  std::vector<fs::path> windows_roots{fs::path("C:\\Windows") / "Fonts",
                                      home.home() / "AppData/Local/Microsoft/Windows/Fonts"};
  EXPECT_EQ(*external_font_roots(Platform::Windows), windows_roots);
}

TEST(InstallFamilyName, Rules) {
  testing::HermeticHome home;
  fs::create_directories(home.work() / "demo");
  fs::create_directories(home.work() / "my-icons");
  fs::create_directories(home.work() / "!!!");
  struct Case {
    std::string folder, font_name, expected;
  };
  // The folder name becomes a prefix unless it matches the trimmed font name once case and
  // punctuation are set aside, as with my-icons and My Icons. A folder of only punctuation adds
  // nothing before the hyphen, and a blank font name leaves the folder name alone.
  std::vector<Case> cases = {
      {"demo", "Icons", "demo-Icons"},
      {"demo", "Demo", "Demo"},
      {"demo", "  Demo \t", "Demo"},
      {"demo", "   ", "demo"},
      {"my-icons", "My Icons", "My Icons"},
      {"!!!", "Icons", "-Icons"},
      {"!!!", " ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + "/" + c.font_name);
    auto family = install_family_name(home.work() / c.folder / "tallowick.toml", c.font_name, true);
    ASSERT_OK(family);
    EXPECT_EQ(*family, c.expected);
  }
  // With the flag off the name comes back untrimmed and the folder need not exist. With it on, a
  // missing folder is an error.
  EXPECT_EQ(install_family_name("/nowhere/x/tallowick.toml", " Icons ", false).value(), " Icons ");
  fs::path missing = home.work() / "gone/tallowick.toml";
  auto failed = install_family_name(missing, "Icons", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to resolve " + missing.string());
  EXPECT_EQ(managed_ttf_stem(""), "tallowick");
  // Non-ASCII bytes are dropped, so only the t is left; when nothing is left, the fallback stem is
  // used.
  EXPECT_EQ(installed_ttf_name("\xC3\xA9t\xC3\xA9"), "t.ttf");
  EXPECT_EQ(installed_ttf_name("\xC3\xA9"), "tallowick.ttf");
}

}  // namespace
}  // namespace tallowick
