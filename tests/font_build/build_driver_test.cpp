/*
 * Runs whole font builds in a home folder of their own and checks what they leave on disk: fonts,
 * glyph map, sample text, previews, glyph lock, registry and debug log. A typical test puts small
 * pictures in the input folder, changes project_ or plants a state file, calls build(), and
 * compares the report or error text and snapshots of the folders. Order matters to these checks:
 * the glyph lock of one build decides the code points of the next, and it is written before the
 * output folder is replaced. Builds that are refused or fail are expected to leave earlier output
 * as it was and to release the build lock.
 */
#include "font_build/build_driver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "font_build/build_lock.h"
#include "imaging/raster.h"
#include "install/glyph_lock_records.h"
#include "install/install_paths.h"
#include "install/unicode_registry.h"
#include "platform/clock.h"
#include "platform/shutdown.h"
#include "project/codepoint.h"
#include "support/file_size_limit.h"
#include "support/font_build_checks.h"
#include "support/font_build_fixtures.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"
#include "support/wait_clock.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::bitmap_picture;
using testing::crop_to_ink;

// Takes the ink from the fourth byte of each decoded pixel, its alpha, and ignores the colour. Any
// alpha above zero counts as ink, which gives the same one-byte-per-pixel form as a rendered
// glyph.
GlyphBitmap read_preview(const fs::path& path) {
  const std::string bytes = testing::read_file(path);
  const auto image = decode_image(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), ImageFormat::Png);
  EXPECT_TRUE(image) << path;
  GlyphBitmap b{{}, image->width, image->height};
  for (size_t i = 0; i < b.width * b.height; ++i)
    b.bytes.push_back(image->pixels[i * 4 + 3] ? 1 : 0);
  return b;
}

// The UTF-8 bytes of a supplementary code point.
std::string utf8_of(uint32_t cp) {
  // Four bytes hold the range U+10000 to U+10FFFF, so a smaller code point must not be passed.
  // U+F0000 gives F3 B0 80 80: the top three bits are 3, the next six are 0x30, and the rest are
  // zero.
  return {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
}

// A map that does not parse is recorded as a failure and returned as an empty list, so a caller
// should check the size before it indexes.
std::vector<MappingEntry> read_map(const fs::path& path) {
  const auto entries = deserialize_glyph_map(testing::read_file(path));
  EXPECT_TRUE(entries);
  return entries.value_or(std::vector<MappingEntry>{});
}

// Keys are full paths, so two snapshots compare equal only when taken of the same folder. Folders
// themselves are not recorded, and a link to a regular file is read through; tree() below is the
// stricter snapshot.
std::map<std::string, std::string> all_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out[entry.path().string()] = testing::read_file(entry.path());
  }
  return out;
}

// Gives each test a project folder named demo inside its own home, so the registry and user fonts
// that a build touches belong to the test alone. The settings live in project_, which a test may
// change before any build.
class BuildProject : public ::testing::Test {
 protected:
  BuildProject() {
    fs::create_directories(root_);
    // The manifest holds nothing but a comment because the builds here take their settings from
    // project_. It still has to exist for the tests that list the project folder.
    testing::write_file(root_ / "tallowick.toml", "# manifest\n");
  }
  // Four sources that make seven glyphs: three pictures of one glyph each, and a grid of one row
  // and two columns. Each column of the grid is emitted as a left and a right half, which makes
  // four tiles. The names sort with the grid between standard glyphs, so the sample text has a
  // break on both sides of it.
  void add_sources() {
    const auto& in = project_.input_dir;
    testing::write_picture_png(in / "arrow.png", {"..#..", ".###.", "#####", "..#..", "..#.."}, 3);
    testing::write_box_svg(in / "box.svg", 10, 10, 60, 80);
    testing::write_ink_png(in / "grid.png", 64, 32,
                           [](uint32_t x, uint32_t y) { return (x / 8 + y / 8) % 2 == 0; });
    testing::write_picture_png(in / "zig.png", {"#...", ".#..", "..#.", "...#", "..#."}, 4);
    project_.compositions["grid.png"] = {1, 2, BleedLevel::Off, BleedLevel::Off};
  }
  // Reads project_ afresh on each call, so a test can change a setting between two builds and keep
  // the lock and registry of the first.
  Result<BuildReport> build(bool force_remap = false) {
    return build_project(project_, force_remap);
  }

  // These three must stay in this order: members are initialised as declared, root_ is a path
  // inside home_, and project_ is made from root_.
  testing::HermeticHome home_;
  fs::path root_ = home_.work() / "demo";
  ProjectConfig project_ = testing::test_project(root_, 16);
};

// Follows one build from its report to the glyph map, and from the map to everything else. The
// code points in the map give the expected sample text and character sets, and its glyph names
// lead to the previews that both fonts must match when rendered.
TEST_F(BuildProject, WritesRealFontsThatIndependentToolsAccept) {
  add_sources();
  const auto report = build();
  ASSERT_OK(report);
  const fs::path out = project_.out_dir;
  // Comparing the whole report also pins the fields that must stay empty. The 7 counts emitted
  // glyphs, with the four tiles of the grid counted singly.
  EXPECT_EQ(*report,
            (BuildReport{out / "test_font.bdf", out / "test_font.ttf", out / "glyph-map.json",
                         out / "glyph-sample.txt", out / "previews", 7, {}, {}, std::nullopt}));

  const std::vector<MappingEntry> map = read_map(report->map_path);
  ASSERT_EQ(map.size(), 7u);
  std::vector<std::string> names;
  // The set starts with the space, which the font carries although the map does not list it. Being
  // ordered, the set also yields the code points in the ascending order that the tools are
  // expected to print.
  std::set<uint32_t> codepoints = {0x20};
  for (const MappingEntry& e : map) {
    names.push_back(e.glyph_name);
    codepoints.insert(*parse_codepoint_start(e.codepoint));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"arrow", "box", "grid_r1_c1", "grid_r1_c2",
                                             "grid_r1_c3", "grid_r1_c4", "zig"}));
  // The map counts emitted tiles, not columns as configured: one row of two columns appears as
  // 1x4.
  EXPECT_EQ(map[2].source_file, "grid.png#compose:1x4:0:0");
  // Standard glyphs share a line; the grid stands alone between empty lines.
  std::vector<std::string> chars;
  // The indexes follow the map: 0 and 1 are arrow and box, 2 to 5 are the tiles of the grid,
  // written without a space so that they join, and 6 is zig.
  for (const MappingEntry& e : map) chars.push_back(utf8_of(*parse_codepoint_start(e.codepoint)));
  EXPECT_EQ(testing::read_file(report->sample_path), chars[0] + " " + chars[1] + "\n\n" + chars[2] +
                                                         chars[3] + chars[4] + chars[5] + "\n\n" +
                                                         chars[6] + "\n");

  // Three independent readers judge the TrueType file: the OpenType Sanitizer its structure,
  // fontTools its character map, and fontconfig the character set it would announce to
  // applications.
  const auto ots = testing::ots_sanitize(report->ttf_path);
  EXPECT_TRUE(ots.ok) << ots.output << ots.diagnostics;
  const auto cmap = testing::fonttools_best_cmap(report->ttf_path);
  ASSERT_TRUE(cmap.ok) << cmap.diagnostics;
  std::string expected_cmap;
  for (const uint32_t cp : codepoints) expected_cmap += std::to_string(cp) + "\n";
  EXPECT_EQ(cmap.output, expected_cmap);
  const auto charset = testing::fc_query_charset(report->ttf_path);
  ASSERT_TRUE(charset.ok) << charset.diagnostics;
  EXPECT_EQ(charset.output, testing::fontconfig_charset_text(codepoints) + "\n");

  for (const MappingEntry& e : map) {
    SCOPED_TRACE(e.glyph_name);
    const uint32_t cp = *parse_codepoint_start(e.codepoint);
    const GlyphBitmap preview = read_preview(report->previews_dir / (e.glyph_name + ".png"));
    const auto ttf = testing::freetype_render(report->ttf_path, 16, cp);
    ASSERT_TRUE(ttf.glyph) << ttf.error;
    // FreeType renders an outline into a box around its ink, so blank margins are cut from both
    // sides before comparing. The advance on the next line then checks the full cell width. The
    // BDF glyph keeps its margins and is compared uncropped.
    EXPECT_EQ(bitmap_picture(crop_to_ink(ttf.glyph->bitmap)), bitmap_picture(crop_to_ink(preview)));
    EXPECT_EQ(ttf.glyph->advance, static_cast<int>(preview.width));
    const auto bdf = testing::freetype_render(report->bdf_path, 16, cp);
    ASSERT_TRUE(bdf.glyph) << bdf.error;
    EXPECT_EQ(bitmap_picture(bdf.glyph->bitmap), bitmap_picture(preview));
    EXPECT_EQ(bdf.glyph->advance, static_cast<int>(preview.width));
    // A cell of 16 rows has 13 above the baseline, as in the BDF writer's own tests. The bitmap
    // fills the cell, so its top is at the ascender.
    EXPECT_EQ(bdf.glyph->top, 13);
    EXPECT_EQ(bdf.glyph->ascender, 13);
  }
}

// The first build starts without a lock and the second reads the one just written, so this also
// shows that allocating code points and reusing them end in the same bytes.
TEST_F(BuildProject, TwoBuildsOfTheSameInputAreByteIdentical) {
  add_sources();
  ASSERT_TRUE(build());
  const auto first = all_files(project_.out_dir);
  const std::string lock = testing::read_file(root_ / "tallowick.lock");
  ASSERT_TRUE(build());
  EXPECT_EQ(all_files(project_.out_dir), first);
  EXPECT_EQ(testing::read_file(root_ / "tallowick.lock"), lock);
}

TEST_F(BuildProject, CodePointsStayWithTheirSources) {
  testing::write_picture_png(project_.input_dir / "b.png", {"#"});
  testing::write_picture_png(project_.input_dir / "c.png", {"##"});
  ASSERT_TRUE(build());
  const auto before = read_map(project_.out_dir / "glyph-map.json");
  testing::write_picture_png(project_.input_dir / "a.png", {"#.#"});
  fs::remove(project_.input_dir / "c.png");
  ASSERT_TRUE(build());
  const auto after = read_map(project_.out_dir / "glyph-map.json");
  // The removed source leaves the map at once, while its entry stays in the lock.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].source_file, "b.png");
  EXPECT_EQ(after[1].codepoint, before[0].codepoint);
  EXPECT_EQ(after[0].source_file, "a.png");
  EXPECT_EQ(after[0].codepoint, "U+F0002");  // c.png's U+F0001 stays taken
  const auto lock = deserialize_glyph_lock_file(testing::read_file(root_ / "tallowick.lock"));
  ASSERT_TRUE(lock);
  // The false marks an entry whose source is gone. The fingerprint is copied from the entry
  // itself, so the comparison covers the other three fields.
  EXPECT_EQ(lock->entries.back(),
            (GlyphLockEntry{"c.png", "U+F0001", lock->entries.back().image_fingerprint, false}));
}

// An ordinary build stops at a lock it cannot parse, since starting afresh would silently move
// code points. Force remap gives up the old mapping anyway, so it can write a new lock over the
// damaged one.
TEST_F(BuildProject, ForceRemapReplacesADamagedLock) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  testing::write_file(root_ / "tallowick.lock", "{ damaged");
  const auto refused = build();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "failed to parse " + (root_ / "tallowick.lock").string());
  ASSERT_TRUE(build(true));
  EXPECT_TRUE(deserialize_glyph_lock_file(testing::read_file(root_ / "tallowick.lock")));
}

TEST_F(BuildProject, RefusesCodePointRangesOutsideUnicode) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  testing::write_picture_png(project_.input_dir / "b.png", {"#"});
  struct Case {
    uint32_t start;
    std::string message;
  };
  // With two glyphs the range is start to start + 1. U+D7FF is valid but its second code point,
  // U+D800, is a surrogate; U+10FFFF is the last code point, so the second lies past the end.
  // U+D800 is refused as a start, before the range is looked at.
  const Case cases[] = {
      {0xD7FF,
       "codepoint range intersects UTF-16 surrogate range (U+D800..U+DFFF): start U+D7FF, "
       "end U+D800"},
      {0x10FFFF,
       "codepoint range exceeds Unicode limit: start U+10FFFF, glyph_count 2, max U+10FFFF"},
      {0xD800, "codepoint_start is not a valid Unicode scalar value: U+D800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // No round succeeds, so no earlier lock or range can affect the next start.
    project_.codepoint_start = c.start;
    const auto report = build();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(), c.message);
  }
  // Called directly with the largest 32-bit value, where the end of the range, start + 1, no
  // longer fits in 32 bits.
  EXPECT_EQ(codepoint_range_overflow_error(0xFFFFFFFF, 2).full_text(),
            "codepoint range overflow: start U+FFFFFFFF with 2 glyphs");
}

// Pins the order of steps: the glyph lock is already on disk when the unusable output path is
// reported. The build lock must be gone even though the build failed.
TEST_F(BuildProject, OutputPathThatIsAFileFailsAfterTheLockIsWritten) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  testing::write_file(project_.out_dir, "a file");
  const auto report = build();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().full_text(),
            "build output path is not a directory: " + project_.out_dir.string());
  EXPECT_TRUE(fs::exists(root_ / "tallowick.lock"));
  EXPECT_FALSE(fs::exists(root_ / ".tallowick-build.lock"));
}

// Every file under `dir`, path to bytes, links and folders included by name.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Asks about the entry itself and not the target of a link, so a link to a device or a large
    // file is recorded by kind and never read. Whatever is neither a regular file nor a link is
    // labelled "folder", which includes a FIFO.
    const auto status = entry.symlink_status();
    out[entry.path().string()] = fs::is_regular_file(status)
                                     ? testing::read_file(entry.path())
                                     : (fs::is_symlink(status) ? "link" : "folder");
  }
  return out;
}

TEST_F(BuildProject, RefusesFoldersItMustNeverClear) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  ASSERT_TRUE(build());  // the registry and the glyph lock now exist
  // Gives the fonts and home folders something to lose, so that the snapshots would show a
  // wrongful clearing.
  testing::write_file(home_.user_fonts() / "Other.ttf", "font");
  testing::write_file(home_.home() / "notes.txt", "mine");
  struct Case {
    fs::path out_dir;
    std::string what;
  };
  // Some paths are spelled with a trailing "." and some are parents of a protected folder, so
  // comparing path text for equality would not be enough. The managed folder is the stricter case:
  // an output folder below it is refused too.
  const Case cases[] = {
      {root_, "is or contains the project folder"},
      {root_ / ".", "is or contains the project folder"},
      {project_.input_dir, "is or contains the input folder"},
      {home_.home(), "is or contains the home folder"},
      {home_.home() / ".", "is or contains the home folder"},
      {home_.root(), "is or contains the home folder"},
      {"/", "is the filesystem root"},
      {home_.user_fonts(), "is or contains the user fonts folder"},
      {home_.user_fonts().parent_path(), "is or contains the user fonts folder"},
      {home_.managed_dir(), "is or lies inside the managed install folder"},
      {home_.managed_dir() / "build", "is or lies inside the managed install folder"},
  };
  auto before = tree(home_.root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out_dir);
    // Works on a copy, so project_ keeps its proper output folder for the next round.
    ProjectConfig unsafe = project_;
    unsafe.out_dir = c.out_dir;
    const auto report = build_project(unsafe, false);
    ASSERT_FALSE(report);
    // The message quotes the folder as it was configured, with the trailing "." where there is
    // one.
    EXPECT_EQ(report.error().full_text(),
              "refusing to clear build output folder " + c.out_dir.string() + ": it " + c.what);
  }
  // The reservation rescans other fonts into its cache; nothing else changes.
  auto after = tree(home_.root());
  // Erasing a key that is absent does nothing, so this works whether or not the cache existed in
  // the first snapshot.
  for (auto* files : {&after, &before}) {
    files->erase((home_.managed_dir() / ".external-pua-cache.json").string());
  }
  EXPECT_EQ(after, before);
}

// A folder may be replaced only when the build wrote everything in it: a sibling
// project, or any file put there by hand, is never deleted.
TEST_F(BuildProject, ReplacesOnlyAnOutputFolderHoldingWhatBuildsWrite) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  ASSERT_TRUE(build());
  // Fonts under another name are the install's build; they are the build's own.
  testing::write_file(project_.out_dir / "OtherFamily.ttf", "x");
  testing::write_file(project_.out_dir / "OtherFamily.bdf", "x");
  ASSERT_TRUE(build());
  // The whole folder was replaced, so a font left under another family name does not survive the
  // build.
  EXPECT_FALSE(fs::exists(project_.out_dir / "OtherFamily.ttf"));

  const fs::path out = project_.out_dir;
  struct Case {
    std::string name;
    // plant runs after a successful build and may rely on the output folder and its previews.
    // foreign is the path that the refusal has to name.
    std::function<void()> plant;
    fs::path foreign;
  };
  const std::vector<Case> cases = {
      {"a file by hand", [&] { testing::write_file(out / "by-hand.txt", "x"); },
       out / "by-hand.txt"},
      {"a sibling project's manifest", [&] { testing::write_file(out / "tallowick.toml", "x"); },
       out / "tallowick.toml"},
      {"a folder", [&] { fs::create_directories(out / "images"); }, out / "images"},
      {"a link named like an output", [&] { fs::create_symlink("/etc/hostname", out / "a.ttf"); },
       out / "a.ttf"},
      {"a folder among the previews", [&] { fs::create_directories(out / "previews" / "x.png"); },
       out / "previews" / "x.png"},
      {"a text among the previews",
       [&] { testing::write_file(out / "previews" / "note.txt", "x"); },
       out / "previews" / "note.txt"},
      {"a link among the previews",
       [&] { fs::create_symlink(out / "glyph-map.json", out / "previews" / "y.png"); },
       out / "previews" / "y.png"},
      {"the previews folder a link",
       [&] {
         // The pictures are still reachable under the same paths, so just the kind of the entry
         // gives it away. A check that followed links would accept this folder.
         fs::rename(out / "previews", root_ / "elsewhere");
         fs::create_directory_symlink(root_ / "elsewhere", out / "previews");
       },
       out / "previews"},
      {"two foreign entries, named first the first in name order",
       [&] {
         // Written in the order z, m, q, so neither the first nor the last one created is the
         // expected answer; m.txt is, being first by name.
         testing::write_file(out / "previews" / "z.txt", "x");
         testing::write_file(out / "previews" / "m.txt", "x");
         testing::write_file(out / "previews" / "q.txt", "x");
       },
       out / "previews" / "m.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round deleted the output folder, and this build makes it again.
    ASSERT_TRUE(build());
    c.plant();
    // Covers the whole project folder and not just the output, so a staging folder or changed lock
    // left behind would show as well.
    const auto before = tree(root_);
    const auto report = build();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(), "refusing to clear build output folder " + out.string() +
                                              ": it holds " + c.foreign.string() +
                                              ", which a build does not write");
    EXPECT_EQ(tree(root_), before);
    // remove_all deletes a link and not its target, so the linked cases leave the real files
    // alone. For the same reason the previews moved to "elsewhere" need a removal of their own.
    fs::remove_all(out);
    fs::remove_all(root_ / "elsewhere");
  }
}

// The output is written beside the output folder and swapped in when complete:
// a build that fails leaves the last good output whole, and leaves nothing else.
TEST_F(BuildProject, FailedBuildLeavesThePreviousOutputAsItWas) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  ASSERT_TRUE(build());
  const auto before = tree(project_.out_dir);
  project_.font_name = std::string(300, 'f');  // font file names too long to write
  const auto report = build();
  ASSERT_FALSE(report);
  // Searches for parts of the text because the staged path carries a process id and cannot be
  // written down in advance.
  EXPECT_NE(report.error().full_text().find("File name too long"), std::string::npos)
      << report.error().full_text();
  // Both fonts fail; the BDF, written first when one at a time, is the one named.
  EXPECT_NE(report.error().full_text().find(".bdf: "), std::string::npos)
      << report.error().full_text();
  EXPECT_EQ(tree(project_.out_dir), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before comparing. Exactly
  // these four may remain: no staging folder and no build lock.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"build", "images", "tallowick.lock", "tallowick.toml"}));
}

// The test relies on the working folder being home_.work(): the picture is written there by full
// path, while the project refers to "images" and "." without a root. Both "." and the empty root
// have to resolve to the same folder for the refusal to come.
TEST_F(BuildProject, ProjectInTheWorkingFolderIsProtectedToo) {
  // A manifest named without a folder gives an empty root: the working folder.
  ProjectConfig here = testing::test_project("", 16);
  here.input_dir = "images";
  here.out_dir = ".";
  testing::write_picture_png(home_.work() / "images" / "a.png", {"#"});
  const auto report = build_project(here, false);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().full_text(),
            "refusing to clear build output folder .: it is or contains the project folder");
  EXPECT_TRUE(fs::exists(home_.work() / "images" / "a.png"));
}

// Adds helpers that plant the registry and the glyph lock before a build, so that a test can start
// from claims by other projects or from code points already given out.
class BuildProjectWithRegistry : public BuildProject {
 protected:
  // Creates the managed folder first, because no build may have run yet to make it. The given
  // ranges become the whole content of the registry.
  void write_registry(std::vector<UnicodeRegistryRange> ranges) {
    const fs::path managed = managed_install_dir(home_.user_fonts());
    fs::create_directories(managed);
    ASSERT_TRUE(write_unicode_registry(unicode_registry_path(managed), {1, std::move(ranges)}));
  }
  // Writes a lock that belongs to this project and starts at U+F0000. The entries may lie
  // elsewhere, as in the test that locks U+FFFFF.
  void write_lock(std::vector<GlyphLockEntry> entries) {
    const auto text =
        serialize_glyph_lock_file({1, project_.project_id, "U+F0000", std::move(entries)});
    ASSERT_TRUE(text);
    testing::write_file(root_ / "tallowick.lock", *text);
  }
  std::string fingerprint_ = "fnv1a64:0000000000000000";
};

// The lock places a.png on U+F0000 while the registry gives U+F0000 to U+F00FF to another project.
// The build cannot tell which is right, so it stops before writing and names both the owner and
// the way out.
TEST_F(BuildProjectWithRegistry, OtherConflictsAdviseForceRemapAndChangeNothing) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  write_lock({{"a.png", "U+F0000", fingerprint_, true}});
  write_registry({{"other", "U+F0000", "U+F00FF"}});
  const std::string lock = testing::read_file(root_ / "tallowick.lock");
  const auto report = build();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().full_text(),
            "if this conflict is intentional, rerun with `--force-remap` to rebuild glyph "
            "mappings in a fresh owned range: glyph lock/codepoint conflict: project " +
                project_.project_id + " uses codepoints owned by other (U+F0000..U+F00FF)");
  EXPECT_EQ(testing::read_file(root_ / "tallowick.lock"), lock);
  // The conflict is found before any output is written, so not even an empty folder is left.
  EXPECT_FALSE(fs::exists(project_.out_dir));
}

TEST_F(BuildProjectWithRegistry, CannotReserveAroundLockedCodepointsIsRefusedAndChangesNothing) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  testing::write_picture_png(project_.input_dir / "b.png", {"##"});
  // The project's range cannot grow in place and cannot move with U+F0000 in it.
  write_lock({{"a.png", "U+F0000", fingerprint_, true}});
  // Two glyphs need two code points but the project owns one. The next, U+F0001, begins the range
  // of the other project, so growth in place is blocked, and moving the range would leave the
  // locked a.png outside it.
  write_registry({{project_.project_id, "U+F0000", "U+F0000"}, {"other", "U+F0001", "U+F00FF"}});
  const fs::path registry = unicode_registry_path(managed_install_dir(home_.user_fonts()));
  const std::string lock_before = testing::read_file(root_ / "tallowick.lock");
  const std::string registry_before = testing::read_file(registry);
  const auto report = build();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().full_text(),
            "if this conflict is intentional, rerun with `--force-remap` to rebuild glyph "
            "mappings in a fresh owned range: Unicode range conflict: cannot reserve 2 "
            "codepoints for project " +
                project_.project_id + " without colliding with another project");
  EXPECT_EQ(testing::read_file(root_ / "tallowick.lock"), lock_before);
  EXPECT_EQ(testing::read_file(registry), registry_before);
  EXPECT_FALSE(fs::exists(project_.out_dir));

  // Asked for, the remap gives every current glyph a new code point and keeps
  // no retired entry.
  ASSERT_TRUE(build(true));
  const auto lock = deserialize_glyph_lock_file(testing::read_file(root_ / "tallowick.lock"));
  ASSERT_TRUE(lock);
  const auto map = read_map(project_.out_dir / "glyph-map.json");
  ASSERT_EQ(map.size(), 2u);
  // After a remap the start stored in the lock follows the new range and equals the code point of
  // the first glyph.
  EXPECT_EQ(lock->codepoint_start, map[0].codepoint);
  EXPECT_NE(map[0].codepoint, "U+F0000");
  // Two entries for two sources: the old place of a.png is not kept as a third, retired one.
  ASSERT_EQ(lock->entries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(map[i].source_file);
    // The paths and code points must agree between lock and map. The fingerprint is taken from the
    // lock itself, since its value is not the point here.
    EXPECT_EQ(lock->entries[i], (GlyphLockEntry{map[i].source_file, map[i].codepoint,
                                                lock->entries[i].image_fingerprint, true}));
  }
}

// U+FFFFF is a noncharacter, which a new glyph would not be given, but a locked one is left where
// it is. The new b.png takes the first free place in the range, U+FFFF0. After the forced remap
// the two take U+FFFF0 and U+FFFF1.
TEST_F(BuildProjectWithRegistry, NoncharacterInTheLockStaysUntilForceRemapMovesIt) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  testing::write_picture_png(project_.input_dir / "b.png", {"##"});
  write_lock({{"a.png", "U+FFFFF", fingerprint_, true}});
  write_registry({{project_.project_id, "U+FFFF0", "U+FFFFF"}});
  ASSERT_TRUE(build());
  auto map = read_map(project_.out_dir / "glyph-map.json");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].codepoint, "U+FFFFF");
  EXPECT_EQ(map[1].codepoint, "U+FFFF0");

  ASSERT_TRUE(build(true));
  map = read_map(project_.out_dir / "glyph-map.json");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].codepoint, "U+FFFF0");
  EXPECT_EQ(map[1].codepoint, "U+FFFF1");
  // The range may go on holding the noncharacters: it never shrinks.
  const auto registry =
      load_unicode_registry(unicode_registry_path(managed_install_dir(home_.user_fonts())));
  ASSERT_TRUE(registry);
  EXPECT_EQ(registry->assignments[0],
            (UnicodeRegistryRange{project_.project_id, "U+FFFF0", "U+FFFFF"}));
}

// A project just below U+FFFFE grows across U+FFFFE and U+FFFFF: its range
// takes them in, its glyphs keep their code points and the new ones skip them.
TEST_F(BuildProjectWithRegistry, GrowsAcrossThePlaneEndNoncharacters) {
  // Leaves room for two glyphs, U+FFFFC and U+FFFFD, before the two noncharacters. The third glyph
  // has to go to U+100000, so four glyphs end up in a range of six code points.
  project_.codepoint_start = 0xFFFFC;
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  testing::write_picture_png(project_.input_dir / "b.png", {"##"});
  ASSERT_TRUE(build());
  testing::write_picture_png(project_.input_dir / "c.png", {"#", "#"});
  testing::write_picture_png(project_.input_dir / "d.png", {"##", "##"});
  ASSERT_TRUE(build());
  // Comparing the whole map checks both halves of the rule: a and b have not moved, and c and d
  // continue after the gap.
  EXPECT_EQ(read_map(project_.out_dir / "glyph-map.json"),
            (std::vector<MappingEntry>{{"a", "a.png", "U+FFFFC"},
                                       {"b", "b.png", "U+FFFFD"},
                                       {"c", "c.png", "U+100000"},
                                       {"d", "d.png", "U+100001"}}));
  const auto registry =
      load_unicode_registry(unicode_registry_path(managed_install_dir(home_.user_fonts())));
  ASSERT_TRUE(registry);
  EXPECT_EQ(registry->assignments,
            (std::vector<UnicodeRegistryRange>{{project_.project_id, "U+FFFFC", "U+100001"}}));
}

// A state file that is not a regular file (a FIFO, a link to a device) or is
// absurdly large fails the build with the file's name; nothing hangs, nothing
// reads without end, and the build lock is released.
TEST_F(BuildProject, StateFilesThatAreNotRegularFilesFailClearly) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  ASSERT_TRUE(build());
  const fs::path managed = managed_install_dir(home_.user_fonts());
  const fs::path lock = root_ / "tallowick.lock";
  const fs::path registry = unicode_registry_path(managed);
  const fs::path cache = managed / ".external-pua-cache.json";
  struct Case {
    std::string name;
    fs::path path;
    std::function<void(const fs::path&)> plant;
    std::string error;  // empty: the build succeeds
  };
  // Opening a FIFO for reading normally blocks until a writer appears, so a build that simply
  // opened it would hang.
  auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  // Reading /dev/zero never reaches an end, so its kind has to be checked before its content is
  // read.
  auto zero = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
  auto huge = [](const fs::path& p) {
    testing::write_file(p, "");
    // One byte over the limit: 64 << 20 is 67108864, the number in the expected message.
    fs::resize_file(p, (uint64_t{64} << 20) + 1);
  };
  // The lock and the registry hold assignments that cannot be made up again, so a bad one stops
  // the build. The private-use cache can be rebuilt by scanning the fonts, so a bad one must not.
  const std::vector<Case> cases = {
      {"FIFO as glyph lock", lock, fifo,
       "failed to read " + lock.string() + ": not a regular file"},
      {"device link as glyph lock", lock, zero,
       "failed to read " + lock.string() + ": not a regular file"},
      // A registry that cannot be read is no range conflict: no advice to remap.
      {"FIFO as registry", registry, fifo,
       "failed to read " + registry.string() + ": not a regular file"},
      {"device link as registry", registry, zero,
       "failed to read " + registry.string() + ": not a regular file"},
      {"oversized registry", registry, huge,
       "failed to read " + registry.string() + ": file is larger than the limit of 67108864 bytes"},
      {"FIFO as private-use cache", cache, fifo, ""},
      {"device link as private-use cache", cache, zero, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the good content, because the rounds share one project and each needs the other state
    // files intact.
    const std::string saved = testing::read_file(c.path);
    // The path must be free first: mkfifo and create_symlink both fail on an existing name.
    fs::remove(c.path);
    c.plant(c.path);
    const auto report = build();
    if (c.error.empty()) {
      EXPECT_OK(report);
    } else {
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error().full_text(), c.error);
    }
    EXPECT_FALSE(fs::exists(root_ / ".tallowick-build.lock"));
    // The planted entry has to go before the content is restored, since writing to the path would
    // otherwise end up in the FIFO or the linked device.
    fs::remove(c.path);
    testing::write_file(c.path, saved);
  }
}

// Two things can be wrong at once here, and the error of the glyph lock has to win whichever is
// noticed first.
TEST_F(BuildProject, AGlyphLockFailureIsReportedBeforeAnOutputFolderOneAndLeavesNothing) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  ASSERT_TRUE(build());
  const fs::path lock = root_ / "tallowick.lock";
  fs::remove(lock);
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  // The output folder is prepared meanwhile, and removed again.
  for (const bool foreign : {false, true}) {
    SCOPED_TRACE(foreign);
    if (foreign) testing::write_file(project_.out_dir / "by-hand.txt", "x");
    const auto before = tree(root_);
    const auto report = build();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(),
              "failed to read " + lock.string() + ": not a regular file");
    EXPECT_EQ(tree(root_), before);
  }
  // With the lock sound, the output folder's own failure.
  fs::remove(lock);
  // A lock that is absent is not an error, so the foreign file is now the only thing left to
  // report.
  const auto refused = build();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(),
            "refusing to clear build output folder " + project_.out_dir.string() + ": it holds " +
                (project_.out_dir / "by-hand.txt").string() + ", which a build does not write");
}

// The lock is the first thing named although the outputs fail too. The earlier build provides a
// complete tree to compare with, including the old lock, which must survive the failed write.
TEST_F(BuildProject, AGlyphLockThatCannotBeWrittenFailsTheBuildBeforeItsOutputs) {
  add_sources();
  ASSERT_TRUE(build());
  const auto before = tree(root_);
  // Declared outside the block so that the result outlives the size limit, and the checks below
  // run without it.
  Result<BuildReport> report;
  {
    // Every file the build writes is larger than this: the lock fails, and so
    // do the outputs written meanwhile.
    const testing::FileSizeLimit limit(40);
    report = build();
  }
  ASSERT_FALSE(report);
  const fs::path lock = root_ / "tallowick.lock";
  // Looks at the outermost message alone, which names the file. The reason given by the system
  // follows further down the chain.
  EXPECT_EQ(report.error().chain().front(), "failed to write " + lock.string());
  EXPECT_EQ(tree(root_), before);
  EXPECT_FALSE(fs::exists(root_ / ".tallowick-build.lock"));
}

// No pixel can lie below a threshold of 0, so without inversion the whole cell would count as ink.
// Inverting must then blank the full 16 by 16 cell, margins included.
TEST_F(BuildProject, InvertWithThresholdZeroLeavesNoInk) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#."});
  project_.threshold_overrides["a.png"] = 0;
  project_.invert_overrides["a.png"] = true;
  ASSERT_TRUE(build());
  const GlyphBitmap preview = read_preview(project_.out_dir / "previews" / "a.png");
  EXPECT_EQ(preview.bytes, std::vector<uint8_t>(16 * 16, 0));
}

// Shows both answers to an existing build lock: a recent one is waited for and ends in a timeout
// that leaves it in place, an old one is taken over without waiting.
TEST_F(BuildProject, WaitsForAHeldBuildLockAndTakesOverAStaleOne) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  fs::create_directories(root_);
  const fs::path lock = root_ / ".tallowick-build.lock";
  // The creation time written in the file is 0, yet the first build below still waits. The age
  // therefore comes from the times of the file, which is what the second half changes.
  testing::write_file(lock, "pid=1 created_unix_ms=0\n");

  // Waiting moves this clock forward without real delay, so the timeout can be tested at once and
  // the time waited can be read from it.
  testing::InstantWaitClock wait;
  ScopedClock fake(wait.make());
  const auto held = build();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().full_text(), "timed out waiting for build lock " + lock.string());
  EXPECT_EQ(held.error().kind(), ErrorKind::LockTimeout);
  EXPECT_TRUE(fs::exists(lock));
  // The build may not give up early: at least 15 seconds must have passed on the replaced clock.
  EXPECT_GE(wait.now.time_since_epoch(), std::chrono::seconds(15));

  // An age of 121 seconds is enough for the lock to count as abandoned, whatever process id it
  // names.
  testing::set_file_times(lock, fs::file_time_type::clock::now() - std::chrono::seconds(121));
  // Resets the clock, so that the reading after the second build shows the wait of that build
  // alone.
  wait.now = {};
  ASSERT_TRUE(build());
  EXPECT_EQ(wait.now.time_since_epoch(), std::chrono::nanoseconds(0));  // no wait
  EXPECT_FALSE(fs::exists(lock));
}

// Pins the log as if the sources were handled one after another: the lines of a.png are complete
// before those of b.png begin, then come the thresholds in glyph order, then the bleeds.
TEST_F(BuildProject, DebugLogKeepsTheSequentialOrderOfEvents) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  testing::write_picture_png(project_.input_dir / "b.png", {"##"});
  // One column makes two tiles, each 8 by 16. Bleed is on in one direction only, so just the edges
  // where the halves meet grow: the right one of c1 and the left one of c2, with y_units 0.
  project_.compositions["b.png"] = {1, 1, BleedLevel::Weak, BleedLevel::Off};
  home_.set("TALLOWICK_DEBUG", "1");
  ASSERT_TRUE(build());
  std::vector<std::string> events;
  std::istringstream log(testing::read_file(root_ / "debug" / "pipeline.log"));
  // Other events may be logged as well; filtering by this set keeps them from affecting the
  // comparison.
  const std::set<std::string> ours = {"build.start",    "source.begin", "source.standard",
                                      "source.compose", "source.done",  "grid.tile",
                                      "grid.assembled", "threshold",    "ttf.bleed"};
  for (std::string line; std::getline(log, line);) {
    const size_t start = line.find("] ");
    // The search begins at the bracket, so a ": " earlier in the line is not mistaken for the end
    // of the event name. If no bracket was found, this search finds nothing either.
    const size_t end = line.find(": ", start);
    if (start == std::string::npos || end == std::string::npos) continue;
    // The 2 skips "] ". From "] source.begin: source=a.png" the name is "source.begin", and the
    // details begin two characters after the colon's position.
    const std::string event = line.substr(start + 2, end - start - 2);
    if (ours.contains(event)) events.push_back(event + " " + line.substr(end + 2));
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{
                "build.start project=" + project_.project_id +
                    " input_dir=" + project_.input_dir.string() + " glyph_size=16",
                "source.begin source=a.png path=" + (project_.input_dir / "a.png").string(),
                "source.standard source=a.png",
                "source.done source=a.png mode=standard",
                "source.begin source=b.png path=" + (project_.input_dir / "b.png").string(),
                "source.compose source=b.png rows=1 cols=1",
                "grid.tile source=b.png tile=(0,0) logical_col=0 half=l offset=(0, 0) size=8x16",
                "grid.tile source=b.png tile=(0,1) logical_col=0 half=r offset=(8, 0) size=8x16",
                "grid.assembled source=b.png logical=1x1 emitted=1x2 size=16x16",
                "source.done source=b.png mode=compose",
                "threshold source=a.png glyph=a threshold=128 invert=false",
                "threshold source=b.png glyph=b_r1_c1 threshold=128 invert=false",
                "threshold source=b.png glyph=b_r1_c2 threshold=128 invert=false",
                "ttf.bleed glyph=b_r1_c1 codepoint=U+F0001 edges=right x_units=16 y_units=0",
                "ttf.bleed glyph=b_r1_c2 codepoint=U+F0002 edges=left x_units=16 y_units=0",
            }));
}

// The first error carries the words in its cause, under an outer message that lacks them, so the
// check must look below the top. The second shows that capital letters do not match.
TEST(IsCannotReserveError, LooksThroughTheWholeChain) {
  EXPECT_TRUE(is_cannot_reserve_error(Error("cause: cannot reserve 3").context("outer")));
  EXPECT_FALSE(is_cannot_reserve_error(Error("Cannot Reserve").context("outer")));
}

}  // namespace
}  // namespace tallowick

namespace tallowick {
namespace {

// A process id that ran and is gone: a child that has been reaped.
uint64_t id_of_an_ended_process() {
  const pid_t child = ::fork();
  // The child leaves through _exit, which skips exit handlers and buffered output copied from the
  // test program.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // waitpid has collected the child, so it is not even a zombie and a check for a running process
  // finds nothing under this id.
  return static_cast<uint64_t>(child);
}

// Staging folders are named after the output folder and the process that made them. Cleaning up
// may remove one when both parts fit and the process is gone, so the cases vary one part at a
// time.
TEST_F(BuildProject, RemovesTheStagingFoldersOfProcessesThatNoLongerRun) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  const uint64_t ended = id_of_an_ended_process();
  // Lies outside the project and is reached through the link planted below; its file would be lost
  // if the cleanup followed links.
  const fs::path outside = home_.root() / "outside";
  testing::write_file(outside / "keep.png", "not a build's");
  struct Case {
    const char* what;
    std::string name;
    bool removed;
  };
  // The parent of the test program is still running, so its folder may belong to a live build and
  // has to stay. The test's own id also belongs to a live process, but that folder goes because
  // nobody holds the build lock it would need.
  const std::vector<Case> cases = {
      {"a dead process's staging folder", fmt::format(".build.tallowick-build-{}-5-0", ended),
       true},
      {"its folder aside after a swap", fmt::format(".build.tallowick-build-{}-5-0.old", ended),
       true},
      {"a running process's", fmt::format(".build.tallowick-build-{}-5-0", ::getppid()), false},
      {"this process's own, its lock free",
       fmt::format(".build.tallowick-build-{}-5-0", ::getpid()), true},
      {"another output folder's", fmt::format(".dist.tallowick-build-{}-5-0", ended), false},
      {"a name without a process id", ".build.tallowick-build-x-5-0", false},
  };
  // Each folder gets a nested file, so removal has to work on folders that are not empty.
  for (const Case& c : cases) testing::write_file(root_ / c.name / "previews/a.png", "partial");
  // The name would qualify for removal, with the right output folder and an ended process; being a
  // link is what protects it.
  const fs::path link = root_ / fmt::format(".build.tallowick-build-{}-6-0", ended);
  fs::create_directory_symlink(outside, link);

  ASSERT_OK(build());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fs::exists(root_ / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::is_symlink(link)) << "a link is never followed or removed";
  EXPECT_EQ(testing::read_file(outside / "keep.png"), "not a build's");
}

TEST_F(BuildProject, ABuildOfAProgramThatIsEndingStopsAndWritesNothing) {
  testing::write_picture_png(project_.input_dir / "a.png", {"#"});
  request_shutdown();
  const auto report = build();
  // The request applies to the whole process, so it is withdrawn before the first assertion. A
  // failed ASSERT returns from the test and would leave later builds stopping as well.
  clear_shutdown_request();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "stopped because tallowick is ending");
  // The output folder may be absent while a staging folder still lies beside it, so the names in
  // the project folder are searched too.
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tallowick-build-"), std::string::npos)
        << entry.path();
  }
  EXPECT_FALSE(fs::exists(project_.out_dir));
  // The same project builds normally once the request is cleared, so the stopped build left no
  // lock or state in its way.
  ASSERT_OK(build()) << "the next build runs";
}

}  // namespace
}  // namespace tallowick
