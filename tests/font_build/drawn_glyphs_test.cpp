// Every glyph a build reports built is drawn by FreeType, the rasteriser that
// fontconfig, cairo, pango and terminals draw fonts with: the built program
// run for real on pictures with a lot of ink, its font loaded in-process.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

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

// The .notdef: a box of half the glyph size's width with a border of a
// sixteenth of its height.
GlyphBitmap notdef_box(uint32_t size) {
  const uint32_t width = std::max(1u, size / 2);
  const uint32_t border = std::max(1u, size / 16);
  GlyphBitmap b{{}, width, size};
  for (uint32_t r = 0; r < size; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      b.bytes.push_back(r < border || r + border >= size || c < border || c + border >= width);
    }
  }
  return b;
}

// The glyphs of a BDF font by code point, each its BBX's bitmap.
std::map<uint32_t, GlyphBitmap> bdf_glyphs(const fs::path& path) {
  std::map<uint32_t, GlyphBitmap> glyphs;
  std::istringstream in(testing::read_file(path));
  std::string line;
  uint32_t codepoint = 0;
  GlyphBitmap* glyph = nullptr;
  bool bitmap = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "ENCODING") {
      words >> codepoint;
    } else if (word == "BBX") {
      glyph = &glyphs[codepoint];
      words >> glyph->width >> glyph->height;
    } else if (word == "BITMAP") {
      bitmap = true;
    } else if (word == "ENDCHAR") {
      bitmap = false;
    } else if (bitmap && glyph) {
      for (uint32_t c = 0; c < glyph->width; ++c) {
        const int nibble = std::stoi(line.substr(c / 4, 1), nullptr, 16);
        glyph->bytes.push_back((nibble >> (3 - c % 4)) & 1);
      }
    }
  }
  return glyphs;
}

// The bitmap with `extra` more columns of its first (or last) column's ink on
// its left (or right).
GlyphBitmap widened(const GlyphBitmap& b, uint32_t extra, bool right) {
  GlyphBitmap out{{}, b.width + extra, b.height};
  for (uint32_t r = 0; r < b.height; ++r) {
    for (uint32_t c = 0; c < out.width; ++c) {
      const uint32_t from = right ? std::min(c, b.width - 1) : (c < extra ? 0 : c - extra);
      out.bytes.push_back(b.bytes[size_t{r} * b.width + from]);
    }
  }
  return out;
}

// A glyph size, and the font's units per em at it.
struct GlyphSize {
  uint32_t glyph_size;
  uint32_t em;
  bool few;  // a few pictures only, to keep a large glyph size cheap
};

class EveryGlyphIsDrawn : public ::testing::TestWithParam<GlyphSize> {};

// Pictures of the kinds people draw, built by the program at small, middle
// and large glyph sizes: FreeType loads and draws every glyph, the .notdef
// among them, hinted and not, anti-aliased and monochrome, at terminal sizes
// and at the glyph size, where the monochrome drawing is the BDF font's
// bitmap. (One square contour per pixel overflowed the monochrome
// rasteriser's work area at small sizes; a hatch of one-pixel gaps was refused
// as too detailed; above glyph size 1,024 the font did not open.)
TEST_P(EveryGlyphIsDrawn, AntiAliasedAndMonochromeFromEightPixelsToTheGlyphSize) {
  const GlyphSize& c = GetParam();
  testing::HermeticHome home;
  const fs::path work = home.work();
  const uint32_t n = c.glyph_size;
  const std::string project = fmt::format("size{}", n);
  run_ok({"new-project", project});
  const fs::path manifest = work / project / "tallowick.toml";
  std::string text = testing::read_file(manifest);
  const size_t at = text.find("glyph_size = 64\n");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 16, fmt::format("glyph_size = {}\n", n));
  // The middle grey for the photograph-like picture; the others have none.
  const size_t threshold = text.find("threshold = 64\n");
  ASSERT_NE(threshold, std::string::npos) << text;
  text.replace(threshold, 15, "threshold = 128\n");
  testing::write_file(manifest, text);

  const fs::path pictures = work / fmt::format("pictures{}", n);
  fs::create_directories(pictures);
  const double middle = n / 2.0;
  const auto distance = [&](uint32_t x, uint32_t y) {
    return std::hypot(x + 0.5 - middle, y + 0.5 - middle);
  };
  testing::write_ink_png(pictures / "disc.png", n, n,
                         [&](uint32_t x, uint32_t y) { return distance(x, y) < 0.45 * n; });
  // A minus sign: a 14 x 2 bar in a 16 x 16 drawing.
  testing::write_file(pictures / "minus.svg",
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                      "<rect x=\"1\" y=\"7\" width=\"14\" height=\"2\" fill=\"black\"/></svg>");
  // A checkerboard of 16 x 16 squares, scaled to the glyph size.
  testing::write_ink_png(pictures / "checker.png", 16, 16,
                         [](uint32_t x, uint32_t y) { return (x + y) % 2 == 0; });
  std::vector<std::string> standard = {(pictures / "disc.png").string(),
                                       (pictures / "minus.svg").string(),
                                       (pictures / "checker.png").string()};
  if (!c.few) {
    testing::write_ink_png(pictures / "bar.png", n, n, [&](uint32_t x, uint32_t y) {
      return x >= n * 2 / 5 && x < n * 3 / 5 && y >= n / 5 && y < n * 4 / 5;
    });
    const double ring = std::max(1.0, n / 32.0);
    testing::write_ink_png(pictures / "rings.png", n, n, [&](uint32_t x, uint32_t y) {
      return static_cast<int>(distance(x, y) / ring) % 2 == 0;
    });
    // 45-degree bands of ink two pixels wide, with gaps of one pixel whose
    // pixels touch only at their corners.
    testing::write_ink_png(pictures / "hatch.png", n, n,
                           [](uint32_t x, uint32_t y) { return (x + y) % 3 != 2; });
    for (const char* name : {"bar.png", "rings.png", "hatch.png"}) {
      standard.push_back((pictures / name).string());
    }
  }
  if (!c.few) {
    // A photograph-like picture of soft grey shapes, cut at the middle grey.
    std::vector<uint8_t> rgba(size_t{n} * n * 4, 0);
    for (uint32_t y = 0; y < n; ++y) {
      for (uint32_t x = 0; x < n; ++x) {
        const double u = x * 6.283 / n, v = y * 6.283 / n;
        const double shade = std::sin(3 * u + 1) * std::cos(2 * v) + std::sin(5 * u - 4 * v) * 0.6 +
                             std::cos(7 * v + u) * 0.3;
        rgba[(size_t{y} * n + x) * 4 + 3] =
            static_cast<uint8_t>(std::clamp(128 + shade * 90, 0.0, 255.0));
      }
    }
    testing::write_rgba_png(pictures / "photo.png", n, n, rgba);
    standard.push_back((pictures / "photo.png").string());
  }
  std::vector<std::string> create = {"use-project", project, "create", "glyph", "--input"};
  create.insert(create.end(), standard.begin(), standard.end());
  run_ok(create);
  if (!c.few) {
    // A solid grid picture (but its top left pixel: a picture of one colour
    // shows nothing): two tiles bleeding towards each other.
    testing::write_ink_png(pictures / "tile.png", n, n,
                           [](uint32_t x, uint32_t y) { return x + y > 0; });
    run_ok({"use-project", project, "create", "grid-glyph", "--input",
            (pictures / "tile.png").string(), "--rows", "1", "--cols", "1"});
    testing::write_ink_png(pictures / "frame1.png", n, n,
                           [&](uint32_t x, uint32_t y) { return distance(x, y) < 0.3 * n; });
    testing::write_ink_png(pictures / "frame2.png", n, n, [&](uint32_t x, uint32_t y) {
      return distance(x, y) < 0.4 * n && distance(x, y) > 0.2 * n;
    });
    run_ok({"use-project", project, "create", "animated-glyph", "--input",
            (pictures / "frame1.png").string(), (pictures / "frame2.png").string(), "--fps", "2",
            "--name", "blink"});
  }
  const Ran built = run_tallowick({"use-project", project, "build", "--json"});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  const json report = json::parse(built.out);
  const fs::path ttf = report["data"]["ttf"].get<std::string>();
  const fs::path bdf = report["data"]["bdf"].get<std::string>();

  EXPECT_EQ(testing::freetype_refused_glyphs(ttf, {8, 12, 16, 24, 32, 48, n}), "");
  const auto notdef = testing::freetype_render_index(ttf, n, 0);
  EXPECT_TRUE(notdef.glyph) << notdef.error;
  if (notdef.glyph) {
    EXPECT_EQ(notdef.glyph->units_per_em, c.em);
    EXPECT_EQ(bitmap_picture(crop_to_ink(notdef.glyph->bitmap)), bitmap_picture(notdef_box(n)));
  }

  // The tiles' bleed, weak: the most of em / 24 units and a pixel; drawn at
  // the glyph size, the pixels whose centres it reaches.
  const uint32_t upp = c.em / n;
  const uint32_t bleed = std::max(c.em / 24, upp);
  uint32_t bleed_pixels = 0;
  while ((2 * bleed_pixels + 1) * upp < 2 * bleed) ++bleed_pixels;
  const auto map = deserialize_glyph_map(testing::read_file(ttf.parent_path() / "glyph-map.json"));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), c.few ? 3u : 11u);
  const std::map<uint32_t, GlyphBitmap> from_bdf = bdf_glyphs(bdf);
  for (const MappingEntry& e : *map) {
    SCOPED_TRACE(e.glyph_name);
    const uint32_t codepoint = *parse_codepoint_start(e.codepoint);
    ASSERT_TRUE(from_bdf.contains(codepoint));
    GlyphBitmap expected = crop_to_ink(from_bdf.at(codepoint));
    ASSERT_GT(expected.width, 0u);
    if (e.glyph_name == "tile_r1_c1" || e.glyph_name == "tile_r1_c2") {
      expected = widened(expected, bleed_pixels, e.glyph_name == "tile_r1_c1");
    }
    const auto drawn = testing::freetype_render(ttf, n, codepoint);
    ASSERT_TRUE(drawn.glyph) << drawn.error;
    EXPECT_EQ(bitmap_picture(crop_to_ink(drawn.glyph->bitmap)), bitmap_picture(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(BuildCommand, EveryGlyphIsDrawn,
                         ::testing::Values(GlyphSize{16, 256, false}, GlyphSize{64, 1024, false},
                                           GlyphSize{128, 2048, false},
                                           GlyphSize{1100, 15400, true}),
                         [](const ::testing::TestParamInfo<GlyphSize>& row) {
                           return "GlyphSize" + std::to_string(row.param.glyph_size);
                         });

}  // namespace
}  // namespace tallowick
