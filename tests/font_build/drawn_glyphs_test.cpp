// Every glyph a build reports built is drawn by FreeType, the rasteriser that
// fontconfig, cairo, pango and terminals draw fonts with: the built program
// run for real on pictures with a lot of ink, its font loaded in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "imaging/raster.h"
#include "install/glyph_lock_records.h"
#include "project/codepoint.h"
#include "support/font_build_checks.h"
#include "support/font_build_fixtures.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::bitmap_picture;
using testing::crop_to_ink;
using testing::Ran;
using testing::run_tallowick;

GlyphBitmap read_preview(const fs::path& path) {
  const std::string bytes = testing::read_file(path);
  const auto image = decode_image(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), ImageFormat::Png);
  EXPECT_TRUE(image) << path;
  if (!image) return {};
  GlyphBitmap b{{}, image->width, image->height};
  for (size_t i = 0; i < size_t{b.width} * b.height; ++i) {
    b.bytes.push_back(image->pixels[i * 4 + 3] ? 1 : 0);
  }
  return b;
}

// Every file below `dir` and its bytes.
std::map<std::string, std::string> all_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out[entry.path().string()] = testing::read_file(entry.path());
  }
  return out;
}

void run_ok(const std::vector<std::string>& args) {
  const Ran ran = run_tallowick(args);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
}

TEST(BuildCommand, EveryGlyphOfAGlyphSizeOf96IsDrawnByFreeTypeAsItsBitmap) {
  testing::HermeticHome home;
  const fs::path work = home.work();
  run_ok({"new-project", "demo"});
  const fs::path manifest = work / "demo/tallowick.toml";
  std::string text = testing::read_file(manifest);
  const size_t at = text.find("glyph_size = 64\n");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 16, "glyph_size = 96\n");
  testing::write_file(manifest, text);

  // 96 x 96 pictures: a glyph of 9,216 pixels may have ink in every one.
  // (A picture of one colour all over shows nothing: "solid" ones leave out
  // their top left pixel.)
  const auto solid = [](uint32_t x, uint32_t y) { return x + y > 0; };
  testing::write_ink_png(work / "full.png", 96, 96, solid);
  testing::write_ink_png(work / "ring.png", 96, 96, [](uint32_t x, uint32_t y) {
    const int dx = static_cast<int>(x) - 48, dy = static_cast<int>(y) - 48;
    return dx * dx + dy * dy < 40 * 40 && dx * dx + dy * dy > 30 * 30;
  });
  testing::write_ink_png(work / "coarse.png", 96, 96,
                         [](uint32_t x, uint32_t y) { return (x / 2 + y / 2) % 2 == 0; });
  testing::write_ink_png(work / "lines.png", 96, 96,
                         [](uint32_t x, uint32_t y) { return y < 48 || (x + y) % 3 == 0; });
  testing::write_ink_png(work / "wide.png", 96, 96, solid);
  testing::write_ink_png(work / "frame1.png", 96, 96, solid);
  testing::write_ink_png(work / "frame2.png", 96, 96,
                         [](uint32_t x, uint32_t y) { return (x / 8 % 2 & y / 8 % 2) == 0; });
  const auto at_work = [&](const char* name) { return (work / name).string(); };
  run_ok({"use-project", "demo", "create", "glyph", "--input", at_work("full.png"),
          at_work("coarse.png"), at_work("lines.png")});
  // Threshold 0: every pixel of the picture is ink, whatever it shows.
  run_ok({"use-project", "demo", "create", "glyph", "--input", at_work("ring.png"), "--threshold",
          "0"});
  run_ok({"use-project", "demo", "create", "grid-glyph", "--input", at_work("wide.png"), "--rows",
          "1", "--cols", "1"});
  run_ok({"use-project", "demo", "create", "animated-glyph", "--input", at_work("frame1.png"),
          at_work("frame2.png"), "--fps", "2", "--name", "blink"});
  const Ran built = run_tallowick({"use-project", "demo", "build", "--json"});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  const json report = json::parse(built.out);
  const fs::path ttf = report["data"]["ttf"].get<std::string>();
  const fs::path out = ttf.parent_path();

  EXPECT_EQ(testing::freetype_refused_glyphs(ttf, 96), "");
  const auto map = deserialize_glyph_map(testing::read_file(out / "glyph-map.json"));
  ASSERT_TRUE(map);
  std::vector<std::string> names;
  for (const MappingEntry& e : *map) {
    names.push_back(e.glyph_name);
    SCOPED_TRACE(e.glyph_name);
    GlyphBitmap expected = read_preview(out / "previews" / (e.glyph_name + ".png"));
    ASSERT_GT(crop_to_ink(expected).width, 0u);
    // The two halves of the grid bleed 4 pixels towards each other: their
    // inner edge columns reach 4 pixels further.
    const bool left_half = e.glyph_name == "wide_r1_c1";
    if (left_half || e.glyph_name == "wide_r1_c2") {
      GlyphBitmap wider{{}, expected.width + 4, expected.height};
      for (uint32_t r = 0; r < expected.height; ++r) {
        for (uint32_t c = 0; c < wider.width; ++c) {
          const uint32_t from = left_half ? std::min(c, expected.width - 1) : (c < 4 ? 0 : c - 4);
          wider.bytes.push_back(expected.bytes[size_t{r} * expected.width + from]);
        }
      }
      expected = wider;
    }
    const auto rendered = testing::freetype_render(ttf, 96, *parse_codepoint_start(e.codepoint));
    ASSERT_TRUE(rendered.glyph) << rendered.error;
    EXPECT_EQ(bitmap_picture(crop_to_ink(rendered.glyph->bitmap)),
              bitmap_picture(crop_to_ink(expected)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"coarse", "frame1", "frame2", "full", "lines", "ring",
                                             "wide_r1_c1", "wide_r1_c2"}));

  // Every second pixel ink cannot be drawn at this size: the build fails,
  // naming the picture, and the last outputs stay as they were.
  testing::write_ink_png(work / "fine.png", 96, 96,
                         [](uint32_t x, uint32_t y) { return (x + y) % 2 == 0; });
  run_ok({"use-project", "demo", "create", "glyph", "--input", at_work("fine.png")});
  const auto before = all_files(out);
  const Ran refused = run_tallowick({"use-project", "demo", "build"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "picture " + (work / "demo/images/fine.png").string() +
                             " cannot be drawn as a TrueType glyph at glyph_size 96: its outline "
                             "needs 4419 contours where a glyph can have at most 4094; change "
                             "the picture's threshold or use a smaller glyph_size\n");
  EXPECT_EQ(all_files(out), before);
}

}  // namespace
}  // namespace tallowick
