// One fixed project of every kind of source, built and compared with the files
// the build wrote when the fixture was made: the TrueType and BDF fonts, the
// glyph map and the sample byte for byte, the previews pixel for pixel. Any
// change of output, however small, shows here.
//
// To record the expected files again after a deliberate change of output, run
// this test with TALLOWICK_WRITE_FIXTURES set to a folder and copy what it
// writes there into fixtures/mixed_project/expected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "font_build/build_driver.h"
#include "imaging/backend.h"
#include "imaging/raster.h"
#include "support/font_build_fixtures.h"
#include "support/media_test_images.h"
#include "support/png_test_files.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture =
    fs::path(TALLOWICK_SOURCE_DIR) / "tests/font_build/fixtures/mixed_project";

// Ink from 0 to 1 at (x, y) of a size x size picture: a ring with soft edges
// around a point that moves with `variant`, and a bar across the lower part, so
// that fitting, resampling and the threshold all see grey levels.
double ink(uint32_t x, uint32_t y, uint32_t size, int variant) {
  const double s = size;
  const double cx = s * (0.4 + 0.05 * variant);
  const double cy = s * (0.45 - 0.03 * variant);
  const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
  const double ring = std::clamp(1.0 - std::abs(d - s * 0.25) / (s * 0.1), 0.0, 1.0);
  const double bar = (y > s * 0.78 && y < s * 0.9 && x > s * 0.1 * variant) ? 0.8 : 0.0;
  return std::max(ring, bar);
}

// A picture of `ink` in the given PNG layout: dark ink on white for the layouts
// without alpha, black ink whose alpha is the ink elsewhere.
testing::PngLayout ink_png(uint32_t size, uint8_t colour_type, uint8_t bit_depth, bool interlaced,
                           int variant) {
  testing::PngLayout png{size, size, colour_type, bit_depth, interlaced, {}, {}, {}, {}};
  const double top = (1u << bit_depth) - 1;
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      const double v = ink(x, y, size, variant);
      const auto dark = static_cast<uint16_t>(std::lround((1.0 - v) * top));
      const auto alpha = static_cast<uint16_t>(std::lround(v * top));
      switch (colour_type) {
        case 0:
          png.samples.push_back(dark);
          break;
        case 2:
          png.samples.insert(png.samples.end(), {dark, static_cast<uint16_t>(dark / 2), dark});
          break;
        case 3:  // indices into a 16-entry ramp, transparent at 0
          png.samples.push_back(static_cast<uint16_t>(std::lround(v * 15)));
          break;
        case 4:
          png.samples.insert(png.samples.end(), {0, alpha});
          break;
        default:
          png.samples.insert(png.samples.end(), {0, 0, 0, alpha});
          break;
      }
    }
  }
  if (colour_type == 3) {
    for (int i = 0; i < 16; ++i) {
      const auto level = static_cast<uint8_t>(255 - i * 17);
      png.palette.push_back({level, level, static_cast<uint8_t>(level / 2)});
      png.transparency.push_back(static_cast<uint16_t>(i == 0 ? 0 : 255));
    }
  }
  return png;
}

void write_png(const fs::path& path, const testing::PngLayout& layout) {
  fs::create_directories(path.parent_path());
  testing::write_file(path, testing::png_file_bytes(layout));
}

// The fixed project: a dozen sources of every format and layout the build
// reads, a grid, an animation, and a threshold and an invert override.
ProjectConfig write_mixed_project(const fs::path& root) {
  ProjectConfig project = testing::test_project(root, 24);
  project.font_name = "Mixed Fixture";
  const fs::path in = project.input_dir;
  write_png(in / "rgba8.png", ink_png(40, 6, 8, false, 0));
  write_png(in / "rgb16.png", ink_png(36, 2, 16, false, 1));
  write_png(in / "grey8.png", ink_png(30, 0, 8, false, 2));
  write_png(in / "grey_alpha16.png", ink_png(33, 4, 16, false, 3));
  write_png(in / "palette4.png", ink_png(28, 3, 4, false, 1));
  write_png(in / "interlaced_rgba8.png", ink_png(37, 6, 8, true, 2));
  write_png(in / "interlaced_grey16.png", ink_png(19, 0, 16, true, 0));
  testing::write_file(in / "badge.svg",
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"40\" "
                      "viewBox=\"0 0 48 40\"><circle cx=\"20\" cy=\"18\" r=\"13\" fill=\"none\" "
                      "stroke=\"black\" stroke-width=\"5\"/><path d=\"M4 36 L44 30 L40 38 Z\" "
                      "fill=\"#333\" fill-opacity=\"0.7\"/></svg>");
  fs::copy_file(kFixture / "inputs/photo.jpg", in / "photo.jpg");
  testing::GifFrameSpec first{0, 0, 12, 12, {}, -1, 1, false};
  for (uint32_t i = 0; i < 144; ++i) {
    first.indices.push_back(static_cast<uint8_t>((i / 12 + i % 12) % 3 == 0 ? 0 : 1));
  }
  testing::write_file(in / "blink.gif",
                      testing::gif_bytes(12, 12, {first, testing::gif_fill_frame(12, 12, 2)}));
  write_png(in / "grid.png", ink_png(64, 6, 8, false, 1));
  project.compositions["grid.png"] = {2, 2, BleedLevel::Strong, BleedLevel::Weak};
  write_png(in / "walk/f1.png", ink_png(26, 6, 8, false, 0));
  write_png(in / "walk/f2.png", ink_png(26, 6, 8, false, 3));
  AnimationDef walk;
  walk.name = "walk";
  walk.type = AnimationType::Standard;
  walk.fps = 8;
  walk.frames = {"walk/f1.png", "walk/f2.png", "grid.png"};
  project.animations = {walk};
  project.threshold_overrides["grey8.png"] = 90;
  project.invert_overrides["rgb16.png"] = true;
  return project;
}

// The files compared: each output's name in the output folder and in the fixture.
std::vector<std::string> output_files(const fs::path& out) {
  std::vector<std::string> names;
  for (const std::string& name : testing::entry_names(out)) {
    if (name != "previews") names.push_back(name);
  }
  for (const std::string& name : testing::entry_names(out / "previews")) {
    names.push_back("previews/" + name);
  }
  return names;
}

RgbaImage decoded(const fs::path& path) {
  const std::string bytes = testing::read_file(path);
  auto image = decode_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                            ImageFormat::Png);
  EXPECT_TRUE(image) << path;
  return image ? *image : RgbaImage{};
}

TEST(MixedProjectBuild, WritesTheRecordedFontsMapSampleAndPreviews) {
  testing::HermeticHome home;
  const ProjectConfig project = write_mixed_project(home.work() / "mixed");
  ASSERT_OK(build_project(project, false));
  const fs::path out = project.out_dir;

  if (const char* record = std::getenv("TALLOWICK_WRITE_FIXTURES")) {
    fs::copy(out, record, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    GTEST_SKIP() << "outputs written to " << record;
  }

  const fs::path expected = kFixture / "expected";
  const std::vector<std::string> names = output_files(out);
  ASSERT_EQ(names, output_files(expected));
  EXPECT_GT(names.size(), 14u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    if (name.starts_with("previews/")) {
      const RgbaImage actual = decoded(out / name);
      const RgbaImage wanted = decoded(expected / name);
      EXPECT_EQ(actual.width, wanted.width);
      EXPECT_EQ(actual.height, wanted.height);
      EXPECT_TRUE(actual.pixels == wanted.pixels);
    } else {
      EXPECT_TRUE(testing::read_file(out / name) == testing::read_file(expected / name));
    }
  }
}

// PNG files are read with libpng and SVG documents drawn by their own module:
// a project of those never loads the raster library. Run in a fresh process
// (the raster library stays loaded once any test of this program used it).
TEST(MixedProjectBuild, PngAndSvgSourcesNeverLoadTheRasterLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::HermeticHome home;
        ProjectConfig project = testing::test_project(home.work() / "plain", 16);
        write_png(project.input_dir / "ring.png", ink_png(30, 6, 8, false, 0));
        write_png(project.input_dir / "grey.png", ink_png(20, 0, 16, true, 1));
        testing::write_box_svg(project.input_dir / "box.svg", 10, 10, 60, 80);
        const bool built = build_project(project, false).has_value();
        std::exit(built && !raster_module_asked_for() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tallowick
