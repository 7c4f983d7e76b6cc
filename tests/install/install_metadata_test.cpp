/*
 * Tests the names, listing and JSON form of install metadata, plus the record made on a first
 * install. An install key becomes part of the metadata file name, the listing finds such files by
 * name, and three readers of differing strictness take in their contents. The first-install blocks
 * change one home step by step, so each depends on what the one before left behind.
 */
#include "install/install_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;

TEST(InstallKey, Parts) {
  struct Case {
    std::string project_id, family, expected;
  };
  // A key is made of family, project id and an eight-digit tail. The project id is cut to 12
  // characters, so abcdefghijklmnopqrst becomes abcdefghijkl, and the word project steps in when
  // nothing usable is left. The tail is the same for three project ids but changes with the
  // family.
  std::vector<Case> cases = {
      {"abc", "abc", "abc_abc_0541574b"},
      {"abcdefghijklmnopqrst", "abc", "abc_abcdefghijkl_0541574b"},
      {"!!!", "abc", "abc_project_0541574b"},
      {"abc", "", "tallowick_abc_84222325"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(install_key(c.project_id, c.family), c.expected);
  }
  // The key goes into the metadata file name, so families that differ just in case or punctuation
  // need different keys, or one install would overwrite the other's record.
  EXPECT_NE(install_key("p", "My Font"), install_key("p", "my-font"));
  EXPECT_NE(install_key("p", "Icons"), install_key("p", "icons"));
  EXPECT_TRUE(install_key("p", "\xC3\xA9\xC3\xA9").starts_with("tallowick_p_"));
}

TEST(InstallMetadataPaths, Names) {
  fs::path dir = "/m";
  EXPECT_EQ(install_metadata_path(dir, "abc", "abc"),
            dir / ".tallowick-install-abc_abc_0541574b.json");
  // The legacy name is built from the family alone, without project id or tail, so My Font gives
  // my_font.
  EXPECT_EQ(legacy_metadata_path(dir, "My Font"), dir / ".tallowick-install-my_font.json");
  EXPECT_EQ(legacy_metadata_path(dir, "!!"), dir / ".tallowick-install-tallowick.json");
}

TEST(InstallMetadataPaths, ListingKeepsOnlyMetadataFiles) {
  testing::HermeticHome home;
  fs::path dir = home.managed_dir();
  EXPECT_TRUE(list_install_metadata_paths(dir).value().empty());
  // A folder is left out even when its name fits. Creating it also creates the managed directory
  // for the files below.
  fs::create_directories(dir / ".tallowick-install-folder.json");
  testing::write_file(dir / ".tallowick-install-.json", "{}");
  testing::write_file(dir / ".tallowick-install-a.json", "{}");
  testing::write_file(dir / ".tallowick-install.lock", "");
  testing::write_file(dir / ".tallowick-install-b.JSON", "{}");
  testing::write_file(dir / "first-install.json", "{}");
  // A link to a regular file is listed like the file itself. The other decoys fail by name: the
  // .lock ending, the upper-case .JSON and the missing prefix.
  fs::create_symlink(dir / ".tallowick-install-a.json", dir / ".tallowick-install-link.json");

  auto listed = list_install_metadata_paths(dir).value();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<fs::path>{dir / ".tallowick-install-.json",
                                           dir / ".tallowick-install-a.json",
                                           dir / ".tallowick-install-link.json"}));
}

// The two snapshots share out the optional settings: the first has grayscale and a uniform
// threshold, the second a variable threshold. The writer test can thus show a setting both present
// and left out.
InstalledFontMetadata full_record() {
  InstalledAnimationSnapshot snapshot;
  snapshot.name = "wave";
  snapshot.type = AnimationType::Grid;
  snapshot.fps = 12;
  snapshot.grayscale_processing = AnimationImportProcessingOptions{true, {-5, 10, 150}};
  snapshot.uniform_threshold = 128;
  snapshot.frame_blocks = {"\xF3\xB0\x80\x80 \n  "};
  InstalledAnimationSnapshot empty;
  empty.name = "still";
  empty.fps = 1;
  empty.variable_threshold = true;
  return InstalledFontMetadata{.manifest_path = "/p/demo/tallowick.toml",
                               .font_name = "demo-Icons",
                               .installed_ttf = "/f/tallowick/demo_icons.ttf",
                               .version = "0.1.5",
                               .project_id = "abc",
                               .install_key = "demo_icons_abc_01234567",
                               .animation_snapshots = {snapshot, empty}};
}

TEST(InstallMetadataJson, WritesThePrettyForm) {
  auto text = serialize_installed_font_metadata(full_record());
  ASSERT_TRUE(text);
  // The raw string is broken off so that the glyph can be given as byte escapes. The writer puts
  // the glyph out as plain UTF-8 but turns the line break into a backslash and an n. Unset options
  // are omitted, whereas an empty `frame_blocks` is still written.
  EXPECT_EQ(*text, R"({
  "manifest_path": "/p/demo/tallowick.toml",
  "font_name": "demo-Icons",
  "installed_ttf": "/f/tallowick/demo_icons.ttf",
  "version": "0.1.5",
  "project_id": "abc",
  "install_key": "demo_icons_abc_01234567",
  "animation_snapshots": [
    {
      "name": "wave",
      "type": "grid",
      "fps": 12,
      "grayscale_processing": {
        "grayscale_enabled": true,
        "grayscale": {
          "brightness": -5,
          "contrast": 10,
          "gamma_percent": 150
        }
      },
      "uniform_threshold": 128,
      "frame_blocks": [
        ")"
                   "\xF3\xB0\x80\x80"
                   R"( \n  "
      ]
    },
    {
      "name": "still",
      "type": "standard",
      "fps": 1,
      "variable_threshold": true,
      "frame_blocks": []
    }
  ]
})");
  auto back = deserialize_installed_font_metadata(*text);
  ASSERT_OK(back);
  EXPECT_EQ(*back, full_record());
}

TEST(InstallMetadataJson, EmptySnapshotListAndLenientReaders) {
  InstalledFontMetadata bare = full_record();
  bare.animation_snapshots.clear();
  EXPECT_TRUE(
      serialize_installed_font_metadata(bare).value().ends_with("\"animation_snapshots\": []\n}"));

  const std::string four_keys =
      R"({"manifest_path": "m", "font_name": "f", "installed_ttf": "t", "version": "v",
          "extra": [1, {"x": null}]})";
  // Four keys suffice: the project id and install key stay unset, the snapshots empty, and the
  // unknown `extra` is skipped with its nested content.
  auto read = deserialize_installed_font_metadata(four_keys);
  ASSERT_OK(read);
  EXPECT_EQ(*read, (InstalledFontMetadata{.manifest_path = "m",
                                          .font_name = "f",
                                          .installed_ttf = "t",
                                          .version = "v",
                                          .project_id = std::nullopt,
                                          .install_key = std::nullopt,
                                          .animation_snapshots = {}}));

  const std::string no_version = R"({"manifest_path": "m", "installed_ttf": "t"})";
  auto strict = deserialize_installed_font_metadata(no_version);
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().message().starts_with("missing field `font_name`"))
      << strict.error().message();
  // The text that the full reader refused passes two narrower ones: this reader needs no font name
  // or version, and the raw one below takes just the font path.
  auto record = deserialize_installed_font_metadata_record(no_version);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (InstalledFontMetadataRecord{"m", "t", {}}));
  EXPECT_EQ(deserialize_install_metadata_raw(no_version).value(), InstallMetadataRaw{"t"});
}

TEST(InstallMetadataJson, ReaderRefusals) {
  const std::string base =
      R"("manifest_path": "m", "font_name": "f", "installed_ttf": "t", "version": "v")";
  struct Case {
    std::string label, json, message_start;  // empty message: reads fine
  };
  std::vector<Case> cases = {
      {"null project id", "{" + base + R"(, "project_id": null})", ""},
      {"number project id", "{" + base + R"(, "project_id": 5})", "invalid type: integer `5`"},
      {"repeated key", "{" + base + R"(, "font_name": "g"})", "duplicate field `font_name`"},
      {"trailing content", "{" + base + "} x", "trailing characters"},
      {"snapshots not a list", "{" + base + R"(, "animation_snapshots": {}})",
       "invalid type: map, expected a sequence"},
      {"snapshot without frames",
       "{" + base + R"(, "animation_snapshots": [{"name": "a", "type": "grid", "fps": 1}]})",
       "missing field `frame_blocks`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = deserialize_installed_font_metadata(c.json);
    // An empty start marks the one case that must succeed: a null `project_id` reads as unset. The
    // others compare just the beginning, which leaves the rest of the message open.
    if (c.message_start.empty()) {
      ASSERT_OK(read);
      EXPECT_FALSE(read->project_id);
    } else {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().full_text().starts_with(c.message_start))
          << read.error().full_text();
    }
  }
}

TEST(FirstInstall, RecordsOnce) {
  testing::HermeticHome home;
  fs::path fonts = home.user_fonts();
  fs::path managed = home.managed_dir();
  fs::create_directories(managed);
  fs::path record = managed / "first-install.json";
  {
    SCOPED_TRACE("nothing before");
    // Only the wall clock is replaced, and `fixed` keeps it in force until this block ends, so the
    // stamp is exactly 1700000000123.
    Clock stopped;
    stopped.now_wall = [] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    };
    ScopedClock fixed(stopped);
    // True means that this call counts as the first install.
    EXPECT_EQ(record_first_install(fonts, managed, false).value(), true);
    EXPECT_EQ(testing::read_file(record),
              "{\n  \"version\": 1,\n  \"first_install_recorded_unix_ms\": 1700000000123,\n"
              "  \"recorded_by_cli_version\": \"0.1.5\"\n}");
  }
  {
    SCOPED_TRACE("record present");
    EXPECT_EQ(record_first_install(fonts, managed, false).value(), false);
  }
  {
    SCOPED_TRACE("record absent, working install found; legacy files go");
    fs::remove(record);
    testing::write_file(managed / ".tallowick-first-install-state.json", "{}");
    testing::write_file(fonts / ".tallowick-machine-state.json", "{}");
    // A working install means this is not the first, so the result is false. The record is written
    // all the same, and legacy files go from both the managed and the font directory.
    EXPECT_EQ(record_first_install(fonts, managed, true).value(), false);
    EXPECT_TRUE(fs::exists(record));
    EXPECT_FALSE(fs::exists(managed / ".tallowick-first-install-state.json"));
    EXPECT_FALSE(fs::exists(fonts / ".tallowick-machine-state.json"));
  }
  {
    SCOPED_TRACE("a folder blocks");
    fs::remove(record);
    fs::create_directories(record);
    auto blocked = record_first_install(fonts, managed, false);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().chain(),
              std::vector<std::string>{"blocked install for " + managed.string() +
                                       ": expected file but found non-file at " + record.string()});
    // fs::remove also deletes an empty folder. With this one gone, the next refusal must come from
    // the legacy path in the font directory.
    fs::remove(record);
    fs::create_directories(fonts / ".tallowick-machine-state.json");
    auto legacy = record_first_install(fonts, managed, false);
    ASSERT_FALSE(legacy);
    EXPECT_EQ(legacy.error().message(), "blocked install for " + managed.string() +
                                            ": expected file but found non-file at " +
                                            (fonts / ".tallowick-machine-state.json").string());
  }
}

TEST(FirstInstall, StampTakesThe128BitWidth) {
  FirstInstallState state;
  // The cast comes before the multiplication, because in 64 bits the product would wrap. Ten times
  // 18446744073709551615 is 184467440737095516150, which must be written as a plain integer.
  state.first_install_recorded_unix_ms = static_cast<JsonU128>(UINT64_MAX) * 10;
  EXPECT_EQ(serialize_first_install_state(state).value(),
            "{\n  \"version\": 1,\n  \"first_install_recorded_unix_ms\": 184467440737095516150,\n"
            "  \"recorded_by_cli_version\": \"0.1.5\"\n}");
}

}  // namespace
}  // namespace tallowick
