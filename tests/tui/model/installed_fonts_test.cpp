/*
 * Checks the home screen's lists: project labels, the rows that summarize a font's sample, and the
 * scan that fills the app's state from a workspace and the managed font folder. Pure functions are
 * tested first with tables of cases. The scan tests then write real manifests, fonts and install
 * records into a temporary home, set stale values in the app, run the scan and see which values
 * were replaced, clamped or left alone. The folders and records must be in place before the scan,
 * since it reads them from disk.
 */
#include "tui/model/installed_fonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/install_metadata.h"
#include "project/discovery.h"
#include "project/manifest.h"
#include "support/cmap_test_fonts.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;
using testing::write_file;

// The bracket opens an array that is never closed, so the TOML parser rejects the file.
constexpr const char* kMalformedManifest = "font_name = [unterminated\n";

// Records an install of `ttf` in the managed folder under the metadata name
// ".tallowick-install-<key>.json".
void write_install_record(const fs::path& managed_dir, const std::string& key,
                          const fs::path& ttf) {
  InstalledFontMetadata metadata;
  // No project exists there, so a scan has to draw the sample from the font file itself instead of
  // from build output.
  metadata.manifest_path = "/nowhere/tallowick.toml";
  metadata.font_name = "Font " + key;
  metadata.installed_ttf = ttf.string();
  metadata.version = "0.1.5";
  // Made here too, since a record may be written before any font has created the folder.
  fs::create_directories(managed_dir);
  write_file(managed_dir / (".tallowick-install-" + key + ".json"),
             serialize_installed_font_metadata(metadata).value());
}

// Encodes code points as UTF-8 so that expected texts can be written as numbers. The input must
// hold valid code points up to U+10FFFF, as nothing is checked. U+00E9 takes the two-byte branch:
// 0xC0 | 3 and 0x80 | 0x29, giving C3 A9. U+F0001 takes the last: 0xF0 | 3, 0x80 | 0x30, 0x80 | 0
// and 0x80 | 1, giving F3 B0 80 81.
std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// ---- Project labels -----------------------------------------------------------

TEST(HomeProjectEntries, LabelsFromFontNamesOrFolderNames) {
  HermeticHome home;
  const fs::path work = home.work();
  const fs::path good = create_project(work, "good").value();
  const fs::path empty_name = create_project(work, "empty").value();
  // The name is emptied in a manifest that still loads, to tell an empty name apart from a failed
  // load: the first gives an empty label, the second falls back to the folder.
  Manifest manifest = load_manifest(empty_name).value();
  manifest.font_name = "";
  ASSERT_TRUE(save_manifest(empty_name, manifest));
  struct Case {
    const char* name;
    fs::path manifest;
    const char* label;
    bool malformed;
  };
  // For a manifest that does not load, the label is the folder's name with each underscore or
  // hyphen turned into one space: " Odd__Name-" becomes " Odd  Name ", with the double and outer
  // spaces kept. If that is blank, the folder is unnamed or ".", or the bytes are not UTF-8, the
  // label is "Unknown project". The label "Good" for the folder "good" shows that a loaded
  // manifest's font name wins, as the folder rule changes no case.
  const std::vector<Case> cases = {
      {"a manifest that loads", good, "Good", false},
      {"an empty font name stays empty", empty_name, "", false},
      {"underscores and hyphens become spaces", work / "my_glyph-set/tallowick.toml",
       "my glyph set", true},
      {"no case change, no trimming", work / " Odd__Name-/tallowick.toml", " Odd  Name ", true},
      {"only separators", work / "_-_/tallowick.toml", "Unknown project", true},
      {"blank in the Unicode sense", work / "\xE3\x80\x80_/tallowick.toml", "Unknown project",
       true},
      {"not UTF-8", work / "caf\xE9/tallowick.toml", "Unknown project", true},
      {"missing manifest", work / "absent/tallowick.toml", "absent", true},
      {"no folder", "tallowick.toml", "Unknown project", true},
      {"the current folder", "./tallowick.toml", "Unknown project", true},
  };
  for (const Case& c : cases) {
    // Manifests that load already exist, and the two relative paths both name one file in the
    // working folder, written after the loop.
    if (!c.malformed || !c.manifest.is_absolute()) continue;
    fs::create_directories(c.manifest.parent_path());
    // The folder "absent" is created but gets no manifest, so its label still comes from the path
    // while the load fails.
    if (c.manifest.parent_path().filename() != "absent") write_file(c.manifest, kMalformedManifest);
  }
  write_file(work / "tallowick.toml", kMalformedManifest);  // the working folder's

  std::vector<fs::path> paths;
  for (const Case& c : cases) paths.push_back(c.manifest);
  const std::vector<HomeProjectEntry> entries = build_home_project_entries(paths);
  // One entry per path, in the order given, which the comparison by index below relies on.
  ASSERT_EQ(entries.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(entries[i].manifest_path, cases[i].manifest);
    EXPECT_EQ(entries[i].label, cases[i].label);
    // A missing manifest is reported with the same words as one that does not parse.
    EXPECT_EQ(entries[i].issue,
              cases[i].malformed ? std::optional<std::string>("malformed manifest") : std::nullopt);
  }
}

// ---- Sample summaries ---------------------------------------------------------

TEST(InstalledFontSamples, FallbackSummariesCountNonWhiteSpaceCharacters) {
  // Without a glyph map the text alone decides: a line feed means grid, even in a blank text, and
  // anything else is standard. The third text has five characters, of which the space and the
  // ideographic space U+3000 do not count, so 3 glyphs. Counting goes by character, not by byte,
  // as each private-use character takes four bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Glyphs: unknown (standard, 0 glyphs, gray n/a, th n/a)"},
      {"A", "Glyphs: unknown (standard, 1 glyph, gray n/a, th n/a)"},
      {utf8(U"\U000F0000 \U000F0001\u3000\u00e9"),
       "Glyphs: unknown (standard, 3 glyphs, gray n/a, th n/a)"},
      {"ab\ncd", "Glyphs: unknown (grid, 4 glyphs, gray n/a, th n/a)"},
      {"  \n \t", "Glyphs: unknown (grid, 0 glyphs, gray n/a, th n/a)"},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.first);
  const std::vector<SampleRow> rows = fallback_sample_summaries(texts);
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    // Text and detail are both the bare sample; the label is not put above it as it is for known
    // glyphs.
    EXPECT_EQ(rows[i], (SampleRow{cases[i].second, cases[i].first, cases[i].first}));
  }
}

TEST(InstalledFontSamples, BlocksUnknownToTheGlyphMapGetTheFallbackSummary) {
  SampleGlyphMap glyphs;
  // The map is not empty but shares no character with the blocks, so it must give the same result
  // as having no map.
  glyphs[U'Z'] = SampleGlyphInfo{U'Z', "zed", "z.png", 64};
  const std::vector<std::string> blocks = {"ab", "c\nd"};
  const std::vector<SampleRow> expected = fallback_sample_summaries(blocks);
  EXPECT_EQ(build_installed_font_samples(blocks, glyphs), expected);
  EXPECT_EQ(build_installed_font_samples(blocks, std::nullopt), expected);
  EXPECT_TRUE(build_installed_font_samples({}, glyphs).empty());
}

TEST(InstalledFontSamples, ShapingMergesStandardRowsAndKeepsGridRows) {
  // The marker "old detail" shows which rows had their detail rebuilt: standard rows do, grid rows
  // keep theirs.
  auto row = [](std::string label, std::string text) {
    return SampleRow{std::move(label), std::move(text), "old detail"};
  };
  struct Case {
    const char* name;
    std::vector<SampleRow> rows;
    std::vector<SampleRow> expected;
  };
  const std::string th128 = "Glyphs: a, b (standard, 2 glyphs, gray n/a, th 128)";
  // Rows whose trimmed text has no line feed are merged into one, with three spaces between
  // characters: "ab" and "c" give "a   b   c", and the count of 3 comes from the characters, not
  // the old labels. A single standard row is re-spaced but keeps its label, even where that says 1
  // glyph for two characters. The merged threshold is read back from the label texts after the
  // last "th ", so "(th 7) (standard, th 12))" gives 12. Differing values, or none at all, give
  // "var. threshold".
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one standard row keeps its label and is re-spaced",
       {row("Glyph: a (standard, 1 glyph, gray n/a, th 90)", " a b\t")},
       {{"Glyph: a (standard, 1 glyph, gray n/a, th 90)", "a   b",
         "Glyph: a (standard, 1 glyph, gray n/a, th 90)\n\na   b"}}},
      {"two rows with one threshold",
       {row(th128, "a b"), row("Glyph: c (standard, 1 glyph, gray n/a, th 128)", "c")},
       {{"Glyphs: mixed (standard, 3 glyphs, gray n/a, th 128)", "a   b   c",
         "Glyphs: mixed (standard, 3 glyphs, gray n/a, th 128)\n\na   b   c"}}},
      {"two thresholds",
       {row(th128, "ab"), row("Glyph: c (standard, 1 glyph, gray n/a, th 90)", "c")},
       {{"Glyphs: mixed (standard, 3 glyphs, gray n/a, th var. threshold)", "a   b   c",
         "Glyphs: mixed (standard, 3 glyphs, gray n/a, th var. threshold)\n\na   b   c"}}},
      {"labels without a threshold add nothing; the last \"th \" counts",
       {row("Glyphs: unknown", "a"), row("Glyph: both (th 7) (standard, th 12))", "b")},
       {{"Glyphs: mixed (standard, 2 glyphs, gray n/a, th 12)", "a   b",
         "Glyphs: mixed (standard, 2 glyphs, gray n/a, th 12)\n\na   b"}}},
      {"no threshold at all",
       {row("x", "a"), row("y", "b")},
       {{"Glyphs: mixed (standard, 2 glyphs, gray n/a, th var. threshold)", "a   b",
         "Glyphs: mixed (standard, 2 glyphs, gray n/a, th var. threshold)\n\na   b"}}},
      {"blank rows are dropped; grid rows follow, trimmed, in their order",
       {row("g1", "\n ab\ncd \n"), row("blank", " \u3000"), row("s", "x"), row("g2", "e\nf")},
       {{"s", "x", "s\n\nx"}, {"g1", "ab\ncd", "old detail"}, {"g2", "e\nf", "old detail"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape_sample_rows(c.rows), c.expected);
  }
}

// ---- The scan -------------------------------------------------------------------

class InstalledFontScan : public ::testing::Test {
 protected:
  // The workspace is a folder of the temporary home, so projects made by a test are the ones the
  // scan can discover.
  InstalledFontScan() { app_.workspace_root = home_.work(); }

  fs::path managed() const { return home_.managed_dir(); }
  // Returns the path of the new project's manifest, which is also what the app holds as its open
  // project.
  fs::path add_project(const std::string& name) {
    return create_project(home_.work(), name).value();
  }
  // A font in the managed folder with the square-outline glyph at 'A' and the
  // given private-use code points, recorded by one metadata file.
  fs::path install_font(const std::string& key, const std::string& file_name,
                        const std::vector<uint32_t>& codepoints) {
    fs::create_directories(managed());
    const fs::path ttf = managed() / file_name;
    // The file must be a font that parses: the scan passes over records that name anything else.
    write_file(ttf, testing::build_pua_font(codepoints));
    write_install_record(managed(), key, ttf);
    return ttf;
  }

  HermeticHome home_;
  TuiApp app_;
};

TEST_F(InstalledFontScan, EmptyWorkspaceWithoutProject) {
  // Values from an earlier scan that no longer fit: index 3 of no projects, focus on a list about
  // to be empty, and an edit in progress. With neither projects nor fonts the scan resets them all
  // and leaves the focus on the create input.
  app_.selected_project = 3;
  app_.welcome_focus = WelcomeFocus::InstalledFontList;
  app_.editing = true;
  ASSERT_TRUE(scan_installed_fonts(app_));
  EXPECT_TRUE(app_.projects.empty());
  EXPECT_EQ(app_.selected_project, 0u);
  EXPECT_TRUE(app_.installed_fonts.empty());
  EXPECT_EQ(app_.welcome_focus, WelcomeFocus::CreateInput);
  EXPECT_FALSE(app_.editing);
  EXPECT_EQ(app_.status, "no tallowick project in " + home_.work().string());
}

TEST_F(InstalledFontScan, EmptyWorkspaceWithAProjectOpenSetsNoStatus) {
  // The open project lies outside the workspace, so the project list is still empty. Focus and
  // editing are reset as before, but the status stays as it was because a project is open.
  app_.active_manifest = home_.root() / "elsewhere/tallowick.toml";
  app_.status = "earlier";
  app_.editing = true;
  ASSERT_TRUE(scan_installed_fonts(app_));
  EXPECT_EQ(app_.welcome_focus, WelcomeFocus::CreateInput);
  EXPECT_FALSE(app_.editing);
  EXPECT_EQ(app_.status, "earlier");
}

TEST_F(InstalledFontScan, WithoutAHomeFolderFontsAreEmptiedWithAWarning) {
  const fs::path project = add_project("demo");
  install_font("a", "a.ttf", {0xF0000});
  // Stale entries, with a selection and row that would point past the end once the list is
  // emptied.
  app_.installed_fonts.resize(2);
  app_.selected_installed_font = 1;
  app_.installed_font_row = 4;
  // Both variables have to go, since either one could give the home folder.
  home_.set("HOME", std::nullopt);
  home_.set("USERPROFILE", std::nullopt);
  // The scan still succeeds: an unknown home is reported in the status, and the projects are
  // refreshed all the same.
  ASSERT_TRUE(scan_installed_fonts(app_));
  EXPECT_TRUE(app_.installed_fonts.empty());
  EXPECT_EQ(app_.selected_installed_font, 0u);
  EXPECT_EQ(app_.installed_font_row, 0u);
  EXPECT_EQ(app_.status,
            "font scan warning: cannot resolve user home directory from HOME or USERPROFILE");
  ASSERT_EQ(app_.projects.size(), 1u);
  EXPECT_EQ(app_.projects[0].manifest_path, project);
}

TEST_F(InstalledFontScan, DiscoveryFailureChangesNothing) {
  // The workspace folder does not exist, so the search for projects fails.
  app_.workspace_root = home_.root() / "missing";
  app_.projects = {HomeProjectEntry{"x/tallowick.toml", "X", std::nullopt}};
  app_.status = "earlier";
  auto scanned = scan_installed_fonts(app_);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().message(),
            "failed while searching for tallowick.toml in " + app_.workspace_root.string());
  // The stale entry survives, which shows that a failed search ends the scan before it replaces
  // the list.
  EXPECT_EQ(app_.projects.size(), 1u);
  EXPECT_EQ(app_.status, "earlier");
}

TEST_F(InstalledFontScan, NoManagedFolderMeansNoFontsAndNoWarning) {
  add_project("demo");
  app_.status = "earlier";
  // A leftover entry, so that an empty list afterwards is the scan's work and not the starting
  // state.
  app_.installed_fonts.resize(1);
  ASSERT_TRUE(scan_installed_fonts(app_));
  EXPECT_TRUE(app_.installed_fonts.empty());
  EXPECT_EQ(app_.status, "earlier");

  // A file where the managed folder belongs is no folder either.
  fs::create_directories(managed().parent_path());
  write_file(managed(), "not a folder");
  // Filled again, because the scan above emptied it.
  app_.installed_fonts.resize(1);
  ASSERT_TRUE(scan_installed_fonts(app_));
  EXPECT_TRUE(app_.installed_fonts.empty());
  EXPECT_EQ(app_.status, "earlier");
}

TEST_F(InstalledFontScan, FontsAreSortedByPathWithTheirFileSample) {
  add_project("demo");
  // The record keys run against the file names, and b's code points are given in descending order;
  // the expected result is sorted by path, and by code point within the sample.
  const fs::path b = install_font("1", "b.ttf", {0xF0001, 0xF0000});
  const fs::path a = install_font("2", "a.ttf", {0x10FFFD});
  // Named twice: listed twice.
  write_install_record(managed(), "3", b);
  // Passed over: a record of a missing file, a folder, a file that is no font,
  // and metadata that does not parse.
  write_install_record(managed(), "4", managed() / "gone.ttf");
  fs::create_directories(managed() / "folder.ttf");
  write_install_record(managed(), "5", managed() / "folder.ttf");
  write_file(managed() / "junk.ttf", "not a font");
  write_install_record(managed(), "6", managed() / "junk.ttf");
  // The lone brace is cut-off JSON; one bad record must not stop the others from being read.
  write_file(managed() / ".tallowick-install-7.json", "{");

  ASSERT_TRUE(scan_installed_fonts(app_));
  // The sample starts with the font's 'A' and is spaced by the same shaping as other standard
  // rows.
  const std::string sample_b = utf8(U"A   \U000F0000   \U000F0001");
  const std::string label_b = "Glyphs: unknown (standard, 3 glyphs, gray n/a, th n/a)";
  const std::string sample_a = utf8(U"A   \U0010FFFD");
  const std::string label_a = "Glyphs: unknown (standard, 2 glyphs, gray n/a, th n/a)";
  // The three empty lists are the animation fields: with no project behind the record there are
  // none to show.
  const InstalledFontEntry entry_a{"a.ttf", a,  {{label_a, sample_a, label_a + "\n\n" + sample_a}},
                                   {},      {}, {}};
  const InstalledFontEntry entry_b{"b.ttf", b,  {{label_b, sample_b, label_b + "\n\n" + sample_b}},
                                   {},      {}, {}};
  // The record with key "3" names b a second time, hence the repeated entry.
  EXPECT_EQ(app_.installed_fonts, (std::vector<InstalledFontEntry>{entry_a, entry_b, entry_b}));
}

TEST_F(InstalledFontScan, FallbackSampleStopsAtFifteenCharacters) {
  std::vector<uint32_t> many;
  // 32 private-use characters and the 'A', well over the limit of 15.
  for (uint32_t cp = 0xF0000; cp < 0xF0020; ++cp) many.push_back(cp);
  const fs::path ttf = managed() / "many.ttf";
  fs::create_directories(managed());
  write_file(ttf, testing::build_pua_font(many));
  std::u32string expected = U"A";
  // 'A' takes the first place, so 14 are left: U+F0000 to U+F000D.
  for (uint32_t cp = 0xF0000; cp < 0xF000E; ++cp) expected += static_cast<char32_t>(cp);
  // The text comes back without spaces here; the spacing seen in scanned entries is added later.
  EXPECT_EQ(fallback_sample_text(ttf), utf8(expected));
  // A file that cannot be read gives an empty text, not an error.
  EXPECT_EQ(fallback_sample_text(managed() / "missing.ttf"), "");
}

TEST_F(InstalledFontScan, SelectionsFollowTheOpenProjectAndStayInRange) {
  add_project("a");
  const fs::path b = add_project("b");
  add_project("c");
  install_font("1", "x.ttf", {0xF0000});

  // The selection starts on "a" while "b" is open, so the scan has to move it to index 1. The font
  // selection and row are both beyond the single font that will be listed.
  app_.selected_project = 0;
  app_.active_manifest = b;
  app_.selected_installed_font = 5;
  app_.installed_font_row = 9;
  ASSERT_TRUE(scan_installed_fonts(app_));
  EXPECT_EQ(app_.selected_project, 1u);
  EXPECT_EQ(app_.selected_installed_font, 0u);
  EXPECT_EQ(app_.installed_font_row, 1u);  // the font's line and its one sample row

  // An open project that is not listed leaves the index clamped.
  app_.active_manifest = home_.root() / "elsewhere/tallowick.toml";
  // Three projects are listed, so 7 is brought down to the last index, 2.
  app_.selected_project = 7;
  ASSERT_TRUE(scan_installed_fonts(app_));
  EXPECT_EQ(app_.selected_project, 2u);

  app_.active_manifest.reset();
  // With no project open and an index in range, there is nothing to correct and the user's
  // selection is kept.
  app_.selected_project = 1;
  ASSERT_TRUE(scan_installed_fonts(app_));
  EXPECT_EQ(app_.selected_project, 1u);
}

TEST_F(InstalledFontScan, HomeFocusIsRepairedForTheNewLists) {
  const fs::path nested = add_project("nested");
  struct Case {
    const char* name;
    bool project_open;
    fs::path open;
    bool fonts;
    WelcomeFocus before;
    WelcomeFocus after;
  };
  const fs::path top = home_.work() / "tallowick.toml";
  // The repairs follow one idea: a focus stays if its control still applies, and otherwise moves
  // to the install button when a project is open or to the project list when none is. Deleting
  // applies to a project in a folder below the workspace but not to the one at its root, which is
  // why the same focus stays for the nested manifest and moves for the top one.
  const std::vector<Case> cases = {
      {"no project open leaves the create input",
       false,
       {},
       false,
       WelcomeFocus::CreateInput,
       WelcomeFocus::ProjectList},
      {"open project keeps the create input", true, nested, false, WelcomeFocus::CreateInput,
       WelcomeFocus::CreateInput},
      {"font list without fonts, project open", true, nested, false,
       WelcomeFocus::InstalledFontList, WelcomeFocus::InstallButton},
      {"font list without fonts, none open",
       false,
       {},
       false,
       WelcomeFocus::InstalledFontList,
       WelcomeFocus::ProjectList},
      {"font list with fonts stays",
       false,
       {},
       true,
       WelcomeFocus::InstalledFontList,
       WelcomeFocus::InstalledFontList},
      {"delete on a nested project stays", true, nested, false, WelcomeFocus::DeleteProjectButton,
       WelcomeFocus::DeleteProjectButton},
      {"delete on the workspace's own project", true, top, false, WelcomeFocus::DeleteProjectButton,
       WelcomeFocus::InstallButton},
      {"delete with no project open",
       false,
       {},
       false,
       WelcomeFocus::DeleteProjectButton,
       WelcomeFocus::ProjectList},
      {"install with no project open",
       false,
       {},
       false,
       WelcomeFocus::InstallButton,
       WelcomeFocus::ProjectList},
      {"install with a project open stays", true, nested, false, WelcomeFocus::InstallButton,
       WelcomeFocus::InstallButton},
      {"tabs stay", false, {}, false, WelcomeFocus::PanelTabs, WelcomeFocus::PanelTabs},
  };
  // A copy of a valid manifest makes the workspace folder a project itself, so the scan lists it
  // beside the nested one.
  write_file(top, testing::read_file(nested));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the font that an earlier case may have installed, so that the cases do not depend on
    // their order.
    fs::remove_all(managed());
    if (c.fonts) install_font("1", "x.ttf", {0xF0000});
    app_.active_manifest.reset();
    if (c.project_open) app_.active_manifest = c.open;
    app_.welcome_focus = c.before;
    app_.editing = true;
    ASSERT_TRUE(scan_installed_fonts(app_));
    EXPECT_EQ(app_.welcome_focus, c.after);
    // Unlike in an empty workspace, moving the focus here does not end an edit.
    EXPECT_TRUE(app_.editing);
  }
}

}  // namespace
}  // namespace tallowick
