/*
 * Runs whole installs in a temporary home and checks the returned result, the files left in the
 * managed directory and the programs that were called. A test usually builds a font with a
 * numbered variant, installs it, then builds another variant and installs again. What a later
 * install does depends on the files and metadata the earlier ones left, so the order of steps
 * inside a test matters. System programs are fakes that record their arguments, which lets the
 * Windows branch run on another platform.
 */
#include "install/font_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "install/install_metadata.h"
#include "platform/windows_fonts.h"
#include "support/fake_programs.h"
#include "support/install_fixtures.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;
using testing::entry_names;
using testing::FakePrograms;
using testing::InstallProject;

// The order of the members matters: managed and demo take their paths from home, so home must be
// constructed before them and destroyed after them.
class FontInstall : public ::testing::Test {
 protected:
  testing::HermeticHome home;
  FakePrograms fakes{FakePrograms::PathMode::Replace};
  fs::path managed = home.managed_dir();
  InstallProject demo{home.work() / "demo", "Icons"};

  // A Linux install runs fc-cache, so a fake one has to exist before the first install of a test.
  void SetUp() override { fakes.add("fc-cache"); }

  // Passes a glyph count of 2 and leaves the platform argument at its default. Tests of the
  // Windows branch call install_font directly.
  Result<FontInstallResult> install(const InstallProject& p, const std::string& family,
                                    const std::string& id = "pid") {
    return install_font(p.manifest, family, id, p.ttf, 2);
  }
};

TEST_F(FontInstall, RefusesBeforeTouchingAnything) {
  // The project id is empty too, but the error names the glyph count, so that check comes first.
  auto zero = install_font(demo.manifest, "demo-Icons", "", demo.ttf, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().chain(),
            std::vector<std::string>{"cannot install a font with zero glyphs"});
  // An id of nothing but white space counts as empty.
  auto blank = install_font(demo.manifest, "demo-Icons", " \t", demo.ttf, 1);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().chain(),
            std::vector<std::string>{"project_id cannot be empty during install"});
  // Not even the user font directory was made, so both checks run before any directory or lock is
  // created.
  EXPECT_FALSE(fs::exists(home.user_fonts()));
}

// A font cut short (a build still writing it, a full disk) is never installed.
TEST_F(FontInstall, RefusesAFontWhoseTablesRunPastItsEnd) {
  const std::string whole = demo.build();
  // The whole font passes, so the refusals below come from the cut alone.
  ASSERT_TRUE(check_font_tables_fit(demo.ttf, whole));
  struct Case {
    size_t keep;
    std::string why;
  };
  const std::string half = std::to_string(whole.size() / 2);
  // A font header has 12 bytes, so 11 is the longest length that is still too short for it. With
  // 20 bytes the header fits, but the 8 bytes after it cannot hold even one 16-byte table record.
  // At half the size the directory is readable and a table it lists ends past the end of the file.
  const Case cases[] = {
      {0, "the file has 0 bytes, too few for a font header"},
      {11, "the file has 11 bytes, too few for a font header"},
      {20, "its table directory needs "},
      {whole.size() / 2, "past the end of the file (" + half + " bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    testing::write_file(demo.ttf, whole.substr(0, c.keep));
    auto result = install(demo, "demo-Icons");
    ASSERT_FALSE(result);
    const std::string text = result.error().full_text();
    EXPECT_TRUE(text.starts_with("built font " + demo.ttf.string() + " is incomplete: ")) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(managed / "demo_icons.ttf"));
  }
}

TEST_F(FontInstall, FirstInstallWritesFileMetadataAndFontconfig) {
  std::string bytes = demo.build();

  auto result = install(demo, "demo-Icons");

  ASSERT_OK(result);
  fs::path ttf = managed / "demo_icons.ttf";
  // The 0 is the number of older font files replaced and the true marks the first install. The
  // family "demo-Icons" becomes demo_icons in the file name, while the metadata below keeps the
  // family as it was given.
  EXPECT_EQ(*result, (FontInstallResult{managed, ttf, 0, true, Platform::Linux}));
  EXPECT_EQ(testing::read_file(ttf), bytes);
  fs::path metadata_path = install_metadata_path(managed, "pid", "demo-Icons");
  auto metadata = deserialize_installed_font_metadata(testing::read_file(metadata_path));
  ASSERT_TRUE(metadata);
  // The manifest path is stored in canonical form, so the expected value is resolved too. A plain
  // comparison would fail where the temporary directory is reached through a symbolic link.
  EXPECT_EQ(*metadata,
            (InstalledFontMetadata{.manifest_path = fs::canonical(demo.manifest).string(),
                                   .font_name = "demo-Icons",
                                   .installed_ttf = ttf.string(),
                                   .version = "0.1.5",
                                   .project_id = "pid",
                                   .install_key = install_key("pid", "demo-Icons"),
                                   .animation_snapshots = {}}));
  // Comparing the full list also shows that no temporary file stays behind.
  EXPECT_EQ(entry_names(managed),
            (std::vector<std::string>{metadata_path.filename().string(), "demo_icons.ttf",
                                      "first-install.json"}));
  EXPECT_FALSE(fs::exists(home.user_fonts() / ".tallowick-install.lock"));
  // The alias names the family stored inside the font file.
  EXPECT_NE(testing::read_file(home.home() / ".config/fontconfig/conf.d/99-tallowick.conf")
                .find("<family>Test Family</family>"),
            std::string::npos);
  // One refresh is enough, and it is run on the user font directory, the parent of the managed
  // one.
  EXPECT_EQ(fakes.calls("fc-cache"),
            (std::vector<std::vector<std::string>>{{"-f", home.user_fonts().string()}}));
}

// A changed font does not overwrite the installed file. It goes to a name that is free, and the
// file of the previous install is removed afterwards and counted. With two changes in a row the
// name goes from plain to hashed and back to plain.
TEST_F(FontInstall, ReinstallsMoveBetweenPlainAndHashedNames) {
  std::string v1 = demo.build(1);
  ASSERT_TRUE(install(demo, "demo-Icons"));
  {
    SCOPED_TRACE("same bytes: reused");
    auto again = install(demo, "demo-Icons");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->installed_ttf, managed / "demo_icons.ttf");
    EXPECT_EQ(again->replaced_previous_ttf_count, 0u);
    EXPECT_FALSE(again->first_install);
  }
  std::string v2 = demo.build(2);
  // The suffix is the first two digits of a hash that covers the project id as well as the bytes,
  // so it has to be computed with the same "pid" the install uses.
  fs::path hashed =
      managed / ("demo_icons_" + install_content_hash("pid", v2).substr(0, 2) + ".ttf");
  {
    SCOPED_TRACE("changed bytes: hashed name, plain file retired");
    auto changed = install(demo, "demo-Icons");
    ASSERT_OK(changed);
    EXPECT_EQ(changed->installed_ttf, hashed);
    EXPECT_EQ(changed->replaced_previous_ttf_count, 1u);
    EXPECT_FALSE(fs::exists(managed / "demo_icons.ttf"));
  }
  {
    SCOPED_TRACE("next change: back to the plain name");
    demo.build(3);
    auto back = install(demo, "demo-Icons");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->installed_ttf, managed / "demo_icons.ttf");
    EXPECT_EQ(back->replaced_previous_ttf_count, 1u);
    EXPECT_FALSE(fs::exists(hashed));
  }
}

TEST_F(FontInstall, RetiresBothOlderFiles) {
  demo.build(1);
  ASSERT_TRUE(install(demo, "demo-Icons"));
  demo.build(2);
  auto second = install(demo, "demo-Icons");
  ASSERT_TRUE(second);
  // A stray plain-named file that no metadata names.
  testing::write_file(managed / "demo_icons.ttf", "other bytes");
  std::string v3 = demo.build(3);

  auto third = install(demo, "demo-Icons");

  ASSERT_OK(third);
  // One is the hashed file named by the last metadata, the other the stray plain file. Both names
  // are taken by other bytes, so the third font gets a hashed name of its own.
  EXPECT_EQ(third->replaced_previous_ttf_count, 2u);
  EXPECT_FALSE(fs::exists(second->installed_ttf));
  EXPECT_FALSE(fs::exists(managed / "demo_icons.ttf"));
  EXPECT_EQ(testing::read_file(third->installed_ttf), v3);
}

TEST_F(FontInstall, LeavesFilesOfOtherInstallsAndOutsideTheManagedDirectory) {
  // Another project whose family has the same slug owns the plain-named file.
  InstallProject other(home.work() / "other", "Icons");
  other.build(7);
  // "Demo Icons" and "demo-Icons" both give demo_icons. The metadata written here under "other-id"
  // claims the plain file, and that keeps it from being retired like the stray file in
  // RetiresBothOlderFiles.
  ASSERT_TRUE(install(other, "Demo Icons", "other-id"));
  ASSERT_TRUE(fs::exists(managed / "demo_icons.ttf"));
  // This install's previous record names a file outside the managed directory.
  fs::path outside = testing::write_test_ttf(home.work() / "outside.ttf");
  InstalledFontMetadata forged{.manifest_path = "m",
                               .font_name = "demo-Icons",
                               .installed_ttf = outside.string(),
                               .version = "0.1.5",
                               .project_id = "pid",
                               .install_key = "k",
                               .animation_snapshots = {}};
  fs::path own = install_metadata_path(managed, "pid", "demo-Icons");
  // The record is well formed and sits at the path of this very install, so it is read as the
  // previous install. Deleting whatever it names would remove a file outside the managed
  // directory.
  testing::write_file(own, serialize_installed_font_metadata(forged).value());
  demo.build(8);

  auto result = install(demo, "demo-Icons");

  ASSERT_OK(result);
  EXPECT_EQ(result->replaced_previous_ttf_count, 0u);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(managed / "demo_icons.ttf"));
  // The plain name belongs to the other project, so this install has to take a hashed one.
  EXPECT_NE(result->installed_ttf, managed / "demo_icons.ttf");
}

TEST_F(FontInstall, BlockedAndCollidingTargets) {
  std::string bytes = demo.build();
  // A directory at the plain name stops the install; it does not move on to a hashed name as it
  // does for a file with other bytes.
  fs::create_directories(managed / "demo_icons.ttf");
  auto blocked = install(demo, "demo-Icons");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(
      blocked.error().chain(),
      std::vector<std::string>{"blocked install for " + (managed / "demo_icons.ttf").string() +
                               ": expected file path but found non-file"});
  EXPECT_EQ(entry_names(managed), std::vector<std::string>{"demo_icons.ttf"});

  fs::remove(managed / "demo_icons.ttf");
  std::string hash = install_content_hash("pid", bytes);
  testing::write_file(managed / "demo_icons.ttf", "x");
  // Together with the plain file these are seven names, with hash prefixes of 2 to 12 digits in
  // steps of two. Each holds "x" and not the font, so none can be reused and the install runs out
  // of names.
  for (size_t digits : {2, 4, 6, 8, 10, 12}) {
    testing::write_file(managed / ("demo_icons_" + hash.substr(0, digits) + ".ttf"), "x");
  }
  auto collision = install(demo, "demo-Icons");
  ASSERT_FALSE(collision);
  EXPECT_EQ(collision.error().chain(),
            std::vector<std::string>{
                "hash collision while installing immutable artifact for demo_icons"});
}

TEST_F(FontInstall, FirstInstallOnlyOnce) {
  demo.build();
  ASSERT_TRUE(install(demo, "demo-Icons").value().first_install);
  InstallProject other(home.work() / "other", "Other");
  other.build(4);
  EXPECT_FALSE(install(other, "other-Other", "id2").value().first_install);
  // Losing the marker file does not make the next install a first one while earlier installs are
  // still in the directory. The marker is only written again.
  fs::remove(managed / "first-install.json");
  other.build(5);
  EXPECT_FALSE(install(other, "other-Other", "id2").value().first_install);
  EXPECT_TRUE(fs::exists(managed / "first-install.json"));
}

TEST_F(FontInstall, CorruptMetadataAtItsPathStopsTheInstall) {
  demo.build();
  fs::path own = install_metadata_path(managed, "pid", "demo-Icons");
  fs::create_directories(managed);
  // The record at its own path tells an install which file it wrote before, so an unreadable one
  // is an error here. Collecting the fontconfig families, in contrast, skips a broken record.
  testing::write_file(own, "{");
  auto result = install(demo, "demo-Icons");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "failed to parse " + own.string());
}

TEST_F(FontInstall, WindowsBranchRegistersAndBroadcasts) {
  fakes.add("reg.exe");
  fakes.add("powershell");
  std::vector<std::string> resource_calls;
  // Both callbacks return 1, since a result other than zero means success for the Windows font
  // resource functions.
  ScopedFontResourceCalls calls({[&](const fs::path& p) {
                                   resource_calls.push_back("add " + p.string());
                                   return 1;
                                 },
                                 [&](const fs::path& p) {
                                   resource_calls.push_back("remove " + p.string());
                                   return 1;
                                 }});
  demo.build(1);
  auto first = install_font(demo.manifest, "demo-Icons", "pid", demo.ttf, 2, Platform::Windows);
  ASSERT_OK(first);
  EXPECT_EQ(first->platform, Platform::Windows);
  demo.build(2);
  auto second = install_font(demo.manifest, "demo-Icons", "pid", demo.ttf, 2, Platform::Windows);
  ASSERT_TRUE(second);

  std::string plain = fs::canonical(managed).string() + "/demo_icons.ttf";
  // The new font is added before the old one is removed, so the family does not go missing between
  // the two calls. Added paths are canonical, while the removed one is the path as built from the
  // managed directory.
  EXPECT_EQ(resource_calls,
            (std::vector<std::string>{"add " + plain,
                                      "add " + fs::canonical(second->installed_ttf).string(),
                                      "remove " + (managed / "demo_icons.ttf").string()}));
  auto reg = fakes.calls("reg.exe");
  ASSERT_EQ(reg.size(), 4u);  // add, add, query (value absent in the fake: no delete)
  EXPECT_EQ(reg[2][0], "query");
  // One broadcast per install. The two checks below make sure that the Linux steps, fc-cache and
  // the fontconfig file, are left out.
  EXPECT_EQ(fakes.calls("powershell").size(), 2u);
  EXPECT_TRUE(fakes.calls("fc-cache").empty());
  EXPECT_FALSE(fs::exists(home.home() / ".config/fontconfig/conf.d/99-tallowick.conf"));
}

// An install that fails after it copied the font (the project deleted under it,
// its metadata unreadable, the registration refused) removes the copy again:
// no font stays in the managed directory that no install metadata names.
TEST_F(FontInstall, FailedInstallsRemoveTheFontTheyCopied) {
  demo.build();
  const fs::path own = install_metadata_path(managed, "pid", "demo-Icons");
  const fs::path gone = home.work() / "gone" / "tallowick.toml";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    fs::path manifest;
    Platform platform;
    std::string message;
    std::vector<std::string> left;
  };
  // Each row fails at a different step after the copy. The last column lists what may remain: the
  // broken metadata file was there before the install and is left in place, and the other rows
  // must end with an empty directory.
  const Case cases[] = {
      {"project deleted", [] {}, gone, Platform::Linux, "failed to resolve " + gone.string(), {}},
      {"metadata unreadable",
       [&] { testing::write_file(own, "{"); },
       demo.manifest,
       Platform::Linux,
       "failed to parse " + own.string(),
       {own.filename().string()}},
      {"registration refused",
       [&] { fakes.add("reg.exe", "exit 1"); },
       demo.manifest,
       Platform::Windows,
       "Windows font registration for ",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty directory, so files of an earlier row cannot hide or cause a
    // failure. The directory is made before arrange runs, because one row writes into it.
    fs::remove_all(home.user_fonts());
    fs::create_directories(managed);
    c.arrange();
    auto result = install_font(c.manifest, "demo-Icons", "pid", demo.ttf, 2, c.platform);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with(c.message)) << result.error().full_text();
    EXPECT_EQ(entry_names(managed), c.left);
    // The lock has to go on the failing paths too, or the next install would find it held.
    EXPECT_FALSE(fs::exists(home.user_fonts() / ".tallowick-install.lock"));
  }
}

}  // namespace
}  // namespace tallowick
