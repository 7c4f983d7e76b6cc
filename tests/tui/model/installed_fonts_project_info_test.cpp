// The installed-font summary read from projects that the real build built and
// the real install installed (with a fake fc-cache), in a temporary home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "install/glyph_lock_records.h"
#include "install/install_metadata.h"
#include "project/manifest.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "tui/model/installed_fonts.h"
#include "tui/model/project_state.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using testing::write_tui_image;
using testing::write_tui_manifest;

// Seven standard pictures a..g (b and e with thresholds of their own), a 2 x 2
// grid "sheet.png" and a 2 x 1 grid "tiles.png"; the animation "blink" plays
// a and b, the grid animation "wave" plays the sheet and a frame no picture has.
constexpr const char* kDemoTail =
    "\n[threshold_overrides]\n\"b.png\" = 100\n\"e.png\" = 90\n"
    "\n[compositions.\"sheet.png\"]\nrows = 2\ncols = 2\n"
    "\n[compositions.\"tiles.png\"]\nrows = 2\ncols = 1\n"
    "\n[[animations]]\nname = \"blink\"\ntype = \"standard\"\nfps = 12\n"
    "frames = [\"a.png\", \"b.png\"]\n"
    "\n[[animations]]\nname = \"wave\"\ntype = \"grid\"\nfps = 4\nrows = 2\ncols = 2\n"
    "frames = [\"sheet.png\", \"ghost.png\"]\n";

class InstalledFontProjectInfo : public ::testing::Test {
 protected:
  void SetUp() override { fakes_.add("fc-cache"); }

  // Builds and installs the project of `manifest`; the installed font's path.
  fs::path install(const fs::path& manifest) {
    Result<FontTaskOutcome> outcome = build_and_install_font(manifest, {});
    EXPECT_TRUE(outcome.has_value()) << outcome.error().full_text();
    if (!outcome) return {};
    const auto* installed = std::get_if<FontTaskOutcome::Installed>(&outcome->outcome);
    EXPECT_NE(installed, nullptr);
    return installed ? installed->installed_ttf : fs::path();
  }

  fs::path make_demo() {
    const fs::path root = home_.work() / "demo";
    const fs::path manifest = write_tui_manifest(root, "Demo", kDemoTail);
    int variant = 0;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "sheet", "tiles"}) {
      write_tui_image(root / "images" / (std::string(name) + ".png"), variant++);
    }
    return manifest;
  }

  // The built glyph map of a project: source key -> (glyph name, character).
  struct Glyph {
    std::string name;
    std::string character;
  };
  std::map<std::string, Glyph> glyph_map(const fs::path& root) {
    std::map<std::string, Glyph> out;
    const std::vector<MappingEntry> entries =
        deserialize_glyph_map(testing::read_file(root / "build/glyph-map.json")).value();
    for (const MappingEntry& entry : entries) {
      out[entry.source_file] = {
          entry.glyph_name,
          *resolve_glyph_codepoint_text({{entry.source_file, entry.codepoint}}, entry.source_file)};
    }
    return out;
  }

  Result<std::optional<tallowick::InstalledFontProjectInfo>> read(const fs::path& ttf) {
    return read_installed_font_project_info(home_.managed_dir(), ttf);
  }

  // Reads on another thread while `fifo` may be a FIFO, which the read must
  // never wait on. Nullopt when it did: the FIFO's other end is then opened
  // and closed, so the read ends and the test fails instead of hanging.
  std::optional<Result<std::optional<tallowick::InstalledFontProjectInfo>>> read_beside_fifo(
      const fs::path& ttf, const fs::path& fifo) {
    auto reading = std::async(std::launch::async, [&] { return read(ttf); });
    if (reading.wait_for(testing::kEventLimit) == std::future_status::ready) return reading.get();
    const int other_end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (other_end >= 0) ::close(other_end);
    return std::nullopt;
  }

  testing::HermeticHome home_;
  testing::FakePrograms fakes_;
};

// A grid source's block: its rows of emitted tiles joined by line feeds.
std::string grid_block(std::map<std::string, std::string> tiles, const std::string& source,
                       int rows, int emitted) {
  std::string block;
  for (int r = 0; r < rows; ++r) {
    if (r > 0) block += '\n';
    for (int c = 0; c < emitted; ++c) {
      block += tiles[source + "#compose:" + std::to_string(rows) + "x" + std::to_string(emitted) +
                     ":" + std::to_string(r) + ":" + std::to_string(c)];
    }
  }
  return block;
}

TEST_F(InstalledFontProjectInfo, SamplesAndAnimationsOfABuiltProject) {
  const fs::path manifest = make_demo();
  const fs::path ttf = install(manifest);
  ASSERT_FALSE(ttf.empty());
  const std::map<std::string, Glyph> glyphs = glyph_map(manifest.parent_path());
  std::map<std::string, std::string> chars;
  for (const auto& [key, glyph] : glyphs) chars[key] = glyph.character;
  auto name = [&glyphs](const std::string& key) { return glyphs.at(key).name; };

  const std::string sheet = grid_block(chars, "sheet.png", 2, 4);
  const std::string tiles = grid_block(chars, "tiles.png", 2, 2);
  const std::string standard = chars["c.png"] + "   " + chars["d.png"] + "   " + chars["e.png"] +
                               "   " + chars["f.png"] + "   " + chars["g.png"];
  const std::string standard_label = "Glyphs: " + name("c.png") + ", " + name("d.png") + ", " +
                                     name("e.png") +
                                     ", +2 more (standard, 5 glyphs, gray n/a, th var. threshold)";
  const std::string tiles_label = "Grid: tiles.png (grid, 2x2, gray n/a, th 128)";
  const std::string blank_frame = "    \n    ";

  Result<std::optional<tallowick::InstalledFontProjectInfo>> info = read(ttf);
  ASSERT_TRUE(info.has_value()) << info.error().full_text();
  ASSERT_TRUE(info->has_value());
  tallowick::InstalledFontProjectInfo expected;
  expected.animation_lines = {
      "Animation: blink (standard, 12 fps, 2 frames, gray n/a, th var. threshold)",
      "Animation: wave (grid, 4 fps, 2 frames, gray n/a, th 128)",
  };
  expected.animation_frames = {{{chars["a.png"], chars["b.png"]}, 12}, {{sheet, blank_frame}, 4}};
  expected.animation_details = {
      "name: blink\ntype: standard\nfps: 12\ngrayscale: gray n/a\nthreshold: var. threshold\n" +
          chars["a.png"] + "\n\n" + chars["b.png"],
      "name: wave\ntype: grid\nfps: 4\ngrayscale: gray n/a\nthreshold: 128\n" + sheet + "\n\n" +
          blank_frame,
  };
  // The sheet's block is the wave's first frame and a and b are the blink's
  // frames: neither shows again among the samples.
  const std::string raw_standard = "  " + chars["c.png"] + " " + chars["d.png"] + " " +
                                   chars["e.png"] + " " + chars["f.png"] + " " + chars["g.png"];
  expected.sample_rows = {
      {standard_label, raw_standard, standard_label + "\n\n" + raw_standard},
      {tiles_label, tiles, tiles_label + "\n\n" + tiles},
  };
  EXPECT_EQ(**info, expected);

  // The scan shows them with the standard row re-spaced.
  TuiApp app;
  app.workspace_root = home_.work();
  ASSERT_TRUE(scan_installed_fonts(app));
  ASSERT_EQ(app.installed_fonts.size(), 1u);
  const InstalledFontEntry& entry = app.installed_fonts[0];
  EXPECT_EQ(entry.ttf_path, ttf);
  EXPECT_EQ(entry.sample_rows,
            (std::vector<SampleRow>{{standard_label, standard, standard_label + "\n\n" + standard},
                                    {tiles_label, tiles, tiles_label + "\n\n" + tiles}}));
  EXPECT_EQ(entry.animation_lines, expected.animation_lines);
  EXPECT_EQ(entry.animation_frames, expected.animation_frames);
  EXPECT_EQ(entry.animation_details, expected.animation_details);
}

TEST_F(InstalledFontProjectInfo, OneGlyphProjectAndMissingFrames) {
  const fs::path root = home_.work() / "solo";
  const fs::path manifest =
      write_tui_manifest(root, "Solo",
                         "\n[[animations]]\nname = \"pulse\"\ntype = \"standard\"\nfps = 3\n"
                         "frames = [\"x.png\", \"y.png\"]\n");
  write_tui_image(root / "images/x.png");
  write_tui_image(root / "images/y.png", 1);
  write_tui_image(root / "images/z.png");
  const fs::path ttf = install(manifest);
  const std::map<std::string, Glyph> glyphs = glyph_map(root);
  const std::string x = glyphs.at("x.png").character;
  const std::string z = glyphs.at("z.png").character;
  const std::string label =
      "Glyph: " + glyphs.at("z.png").name + " (standard, 1 glyph, gray n/a, th 128)";

  auto info = read(ttf);
  ASSERT_TRUE(info.has_value() && info->has_value());
  ASSERT_EQ((*info)->sample_rows.size(), 1u);
  EXPECT_EQ((*info)->sample_rows[0].label, label);

  // The current build's map lost y: its frame reads as missing, and its
  // character, no longer a frame's, comes back among the samples unlabelled.
  std::vector<MappingEntry> entries =
      deserialize_glyph_map(testing::read_file(root / "build/glyph-map.json")).value();
  std::erase_if(entries, [](const MappingEntry& e) { return e.source_file == "y.png"; });
  write_file(root / "build/glyph-map.json", serialize_glyph_map(entries).value());
  info = read(ttf);
  ASSERT_TRUE(info.has_value() && info->has_value());
  EXPECT_EQ((*info)->animation_frames,
            (std::vector<InstalledAnimationFrames>{{{x, "[missing:y.png]"}, 3}}));
  const std::string y = glyphs.at("y.png").character;
  EXPECT_EQ((*info)->sample_rows,
            (std::vector<SampleRow>{{label, " " + y + " " + z, label + "\n\n " + y + " " + z}}));

  // An animation renamed in the manifest since the install shows the frames
  // stored at install time.
  std::string text = testing::read_file(manifest);
  text.replace(text.find("\"pulse\""), 7, "\"other\"");
  write_file(manifest, text);
  info = read(ttf);
  ASSERT_TRUE(info.has_value() && info->has_value());
  EXPECT_EQ((*info)->animation_frames, (std::vector<InstalledAnimationFrames>{{{x, y}, 3}}));
}

TEST_F(InstalledFontProjectInfo, TheFirstRecordWithASampleIsUsed) {
  const fs::path manifest = make_demo();
  const fs::path ttf = install(manifest);
  const fs::path record_file = list_install_metadata_paths(home_.managed_dir()).value().at(0);
  const std::string good_record = testing::read_file(record_file);
  Result<std::optional<tallowick::InstalledFontProjectInfo>> before = read(ttf);
  ASSERT_TRUE(before.has_value() && before->has_value());

  // A second project whose record names the same font but which lost its
  // sample; whichever record the listing gives first, the one with a sample wins.
  const fs::path other = write_tui_manifest(home_.work() / "other", "Other");
  InstalledFontMetadataRecord record =
      deserialize_installed_font_metadata_record(good_record).value();
  InstalledFontMetadata stale;
  stale.manifest_path = other.string();
  stale.font_name = "Other";
  stale.installed_ttf = record.installed_ttf;
  stale.version = "0.1.5";
  const fs::path stale_file = home_.managed_dir() / ".tallowick-install-zz.json";
  write_file(stale_file, serialize_installed_font_metadata(stale).value());
  const std::vector<fs::path> listed = list_install_metadata_paths(home_.managed_dir()).value();
  ASSERT_EQ(listed.size(), 2u);
  // Put the stale record first in the listing order.
  write_file(listed[0], serialize_installed_font_metadata(stale).value());
  write_file(listed[1], good_record);
  EXPECT_EQ(read(ttf).value(), before.value());

  // A blank sample is no sample either.
  fs::create_directories(home_.work() / "other/build");
  write_file(home_.work() / "other/build/glyph-sample.txt", " \n\n\u3000\n");
  EXPECT_EQ(read(ttf).value(), before.value());
  // Only the project with a sample counts: without it nothing is found.
  write_file(listed[1], serialize_installed_font_metadata(stale).value());
  EXPECT_EQ(read(ttf).value(), std::nullopt);
}

TEST_F(InstalledFontProjectInfo, RelativeRecordsMatchThroughCanonicalPaths) {
  const fs::path manifest = make_demo();
  const fs::path ttf = install(manifest);
  const fs::path record_file = list_install_metadata_paths(home_.managed_dir()).value().at(0);
  InstalledFontMetadata metadata =
      deserialize_installed_font_metadata(testing::read_file(record_file)).value();
  // Relative to the working folder (the home's "work"), through a detour.
  metadata.installed_ttf =
      (fs::path("../home/./.local/share/fonts/tallowick") / ttf.filename()).string();
  metadata.manifest_path = "demo/tallowick.toml";
  write_file(record_file, serialize_installed_font_metadata(metadata).value());
  auto info = read(ttf);
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(info->has_value());
  EXPECT_EQ((*info)->animation_lines.size(), 2u);
  // Another font of the same folder is not matched.
  EXPECT_EQ(read(ttf.parent_path() / "other.ttf").value(), std::nullopt);
}

TEST_F(InstalledFontProjectInfo, BadRecordsAndBuildFilesArePassedOver) {
  const fs::path manifest = make_demo();
  const fs::path ttf = install(manifest);
  const fs::path root = manifest.parent_path();
  const fs::path record_file = list_install_metadata_paths(home_.managed_dir()).value().at(0);
  const std::string good_record = testing::read_file(record_file);
  struct Case {
    const char* why;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"truncated", good_record.substr(0, good_record.size() / 2)},
      {"wrong shape", "[1, 2, 3]"},
      {"wrong field type", "{\"manifest_path\": 7, \"installed_ttf\": \"x\"}"},
      {"missing font file", "{\"manifest_path\": \"" + manifest.string() +
                                "\", \"installed_ttf\": \"" +
                                (ttf.parent_path() / "gone.ttf").string() + "\"}"},
      {"deleted project", "{\"manifest_path\": \"" +
                              (home_.work() / "gone/tallowick.toml").string() +
                              "\", \"installed_ttf\": \"" + ttf.string() + "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    write_file(record_file, c.record);
    Result<std::optional<tallowick::InstalledFontProjectInfo>> info = read(ttf);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, std::nullopt);
  }
  write_file(record_file, good_record);

  // A FIFO in place of the sample is never opened: the record is passed over.
  const fs::path sample = root / "build/glyph-sample.txt";
  const std::string sample_text = testing::read_file(sample);
  fs::remove(sample);
  ASSERT_EQ(::mkfifo(sample.c_str(), 0600), 0);
  const auto no_sample = read_beside_fifo(ttf, sample);
  ASSERT_TRUE(no_sample) << "reading a FIFO would block";
  EXPECT_EQ(no_sample->value(), std::nullopt);
  fs::remove(sample);
  write_file(sample, sample_text);

  // A glyph map that cannot be read (a FIFO, then bad JSON): the frames stored
  // at install time show, and the rows get the summary of the text alone.
  const fs::path map = root / "build/glyph-map.json";
  const std::string map_text = testing::read_file(map);
  const auto full = read(ttf).value().value();
  for (const char* how : {"fifo", "json"}) {
    SCOPED_TRACE(how);
    fs::remove(map);
    if (std::string(how) == "fifo") {
      ASSERT_EQ(::mkfifo(map.c_str(), 0600), 0);
    } else {
      write_file(map, "{\"not\": \"a list\"}");
    }
    const auto poorer = read_beside_fifo(ttf, map);
    ASSERT_TRUE(poorer) << "reading a FIFO would block";
    const auto info = poorer->value().value();
    EXPECT_EQ(info.animation_lines, full.animation_lines);
    EXPECT_EQ(info.animation_frames, full.animation_frames) << "stored frames equal the build's";
    ASSERT_EQ(info.sample_rows.size(), 2u);
    EXPECT_EQ(info.sample_rows[0].label, "Glyphs: unknown (standard, 5 glyphs, gray n/a, th n/a)");
    EXPECT_EQ(info.sample_rows[1].label, "Glyphs: unknown (grid, 4 glyphs, gray n/a, th n/a)");
    EXPECT_EQ(info.sample_rows[1].detail, info.sample_rows[1].text);
  }
  fs::remove(map);
  write_file(map, map_text);

  // A grid animation the manifest made huge since the install: its frames are
  // not built, they read as missing.
  Manifest edited = load_manifest(manifest).value();
  ASSERT_EQ(edited.animations.at(1).name, "wave");
  edited.animations[1].rows = 100'000'000;
  edited.animations[1].cols = 3'000'000;
  ASSERT_TRUE(save_manifest(manifest, edited));
  const auto huge = read(ttf).value().value();
  ASSERT_EQ(huge.animation_frames.size(), 2u);
  EXPECT_EQ(huge.animation_frames[1],
            (InstalledAnimationFrames{{"[missing:sheet.png]", "[missing:ghost.png]"}, 4}));
}

}  // namespace
}  // namespace tallowick
