/*
 * Checks the 256-entry grey table and the rewriting of picture files through it. The file tests
 * write small pictures into a temporary home, run apply_grayscale_processing on them in place and
 * decode the result to look at pixels, alpha and format. Counting the folder's entries afterwards
 * shows whether a run left an extra file behind.
 */
#include "media/grayscale.h"

#include <gtest/gtest.h>

#include "imaging/raster.h"
#include "media/image_pipeline.h"
#include "platform/process.h"
#include "support/media_test_images.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

AnimationGrayscaleOptions opts(int16_t brightness, int16_t contrast, uint16_t gamma) {
  return AnimationGrayscaleOptions{brightness, contrast, gamma};
}

TEST(GrayscaleTable, SampleValues) {
  // These settings map each level to itself, so the file tests, which use them too, see the
  // conversion to grey alone.
  const auto neutral = grayscale_lookup_table(opts(0, 0, 100));
  for (int v = 0; v < 256; ++v) EXPECT_EQ(neutral[static_cast<size_t>(v)], v);
  const auto contrast = grayscale_lookup_table(opts(0, 80, 100));
  EXPECT_EQ(contrast[0], 0);
  EXPECT_EQ(contrast[255], 255);
  EXPECT_EQ(contrast[64], 13);
  // Gamma is held between 50 and 200: 10 and 0 give the table of 50, and 400 that of 200.
  EXPECT_EQ(grayscale_lookup_table(opts(0, 0, 10)), grayscale_lookup_table(opts(0, 0, 50)));
  EXPECT_EQ(grayscale_lookup_table(opts(0, 0, 0)), grayscale_lookup_table(opts(0, 0, 50)));
  EXPECT_EQ(grayscale_lookup_table(opts(0, 0, 400)), grayscale_lookup_table(opts(0, 0, 200)));
  std::array<uint8_t, 256> white{};
  white.fill(255);
  EXPECT_EQ(grayscale_lookup_table(opts(255, 0, 100)), white);
  EXPECT_EQ(grayscale_lookup_table(opts(-255, 0, 100)), (std::array<uint8_t, 256>{}));
}

class GrayscaleFileTest : public ::testing::Test {
 protected:
  testing::HermeticHome home_;
  fs::path dir() const { return home_.work(); }
  AnimationImportProcessingOptions on_{true, opts(0, 0, 100)};

  DecodedRasterImage decode(const fs::path& p) {
    const std::string bytes = testing::read_file(p);
    return *decode_raster_image(p, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  size_t file_count() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir()), fs::directory_iterator()));
  }
};

TEST_F(GrayscaleFileTest, KeepsAlphaAndFormat) {
  RgbaImage img = testing::solid_rgba(2, 1, {255, 0, 0, 0});
  testing::set_pixel(img, 1, 0, {0, 0, 255, 200});
  testing::write_image(dir() / "a.png", img);
  testing::write_image(dir() / "b.jpg", testing::solid_rgba(4, 4, {255, 0, 0, 255}), "jpeg");
  testing::write_image(dir() / "c.webp", img, "webp");
  ASSERT_TRUE(apply_grayscale_processing(dir() / "a.png", on_));
  const auto png = decode(dir() / "a.png");
  EXPECT_EQ(png.format, ImageFormat::Png);
  // Red becomes 77 * 255 / 256 = 76 and blue 29 * 255 / 256 = 28, rounded down. Alpha 0 and 200
  // come back as they were, and the hidden pixel's colour is converted too.
  EXPECT_EQ(png.image.pixels, (std::vector<uint8_t>{76, 76, 76, 0, 28, 28, 28, 200}));
  ASSERT_TRUE(apply_grayscale_processing(dir() / "b.jpg", on_));
  const auto jpg = decode(dir() / "b.jpg");
  EXPECT_EQ(jpg.format, ImageFormat::Jpeg);
  // JPEG is lossy, so the channels need only lie within 3 of one another.
  EXPECT_NEAR(jpg.image.pixels[0], jpg.image.pixels[1], 3);
  ASSERT_TRUE(apply_grayscale_processing(dir() / "c.webp", on_));
  EXPECT_EQ(decode(dir() / "c.webp").format, ImageFormat::WebP);
  EXPECT_EQ(file_count(), 3u);  // no temporary file left
}

TEST_F(GrayscaleFileTest, SixteenBitPngComesBackAsEightBit) {
  auto made =
      run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:size=4x4",
                   "-frames:v", "1", "-pix_fmt", "rgb48be", (dir() / "deep.png").string()});
  ASSERT_TRUE(made && made->success());
  // Offset 24 is the signature (8 bytes), the chunk's length and type (8) and the width and height
  // (8). Without the 16 here, the 8 afterwards would prove nothing.
  EXPECT_EQ(testing::read_file(dir() / "deep.png")[24], 16);  // IHDR bit depth
  ASSERT_TRUE(apply_grayscale_processing(dir() / "deep.png", on_));
  EXPECT_EQ(testing::read_file(dir() / "deep.png")[24], 8);
  EXPECT_NEAR(decode(dir() / "deep.png").image.pixels[0], 76, 2);
}

TEST_F(GrayscaleFileTest, UndecodableFilesFailUnchanged) {
  testing::write_file(dir() / "d.svg", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)");
  auto svg = apply_grayscale_processing(dir() / "d.svg", on_);
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error().message(),
            "failed to decode extracted frame " + (dir() / "d.svg").string());
  auto missing = apply_grayscale_processing(dir() / "none.png", on_);
  ASSERT_FALSE(missing);
  // The read failure is the second entry of the chain, under the outer message.
  EXPECT_EQ(missing.error().chain().at(1), "failed to read " + (dir() / "none.png").string());
  EXPECT_EQ(file_count(), 1u);
}

}  // namespace
}  // namespace tallowick
