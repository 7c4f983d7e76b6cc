/*
 * Checks the way from a source file to a glyph's coverage: decoding or drawing it, turning RGBA
 * into coverage, fitting that to a target, and the render functions that chain these steps for one
 * glyph or a grid. The first tests use pictures in memory, with results worked out by hand or by a
 * second, slower implementation. Those on files check errors, the debug log and its artefacts. The
 * last ones deal with memory: refusals made from a header or a file size, and the budget that
 * concurrent decodes share.
 */
#include "media/image_pipeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "imaging/memory_budget.h"
#include "media/image_import.h"
#include "project/pipeline_debug.h"
#include "support/media_test_images.h"
#include "support/png_test_files.h"
#include "support/result_matchers.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::set_pixel;
using testing::solid_rgba;

using Px = std::array<uint8_t, 4>;

// Builds a picture one pixel high. Its four corners are then the first and the last pixel, each
// counted twice, which sets the background in the opaque cases.
RgbaImage row_of(std::initializer_list<Px> pixels) {
  RgbaImage img{static_cast<uint32_t>(pixels.size()), 1, {}};
  for (const Px& p : pixels) img.pixels.insert(img.pixels.end(), p.begin(), p.end());
  return img;
}

// A picture with some alpha below 255 takes coverage from alpha, weighted by darkness once the
// lumas of its visible pixels span 12 or more; an opaque one measures the distance from its
// background. In the span 12 case the lumas are 100 and 112, so the values are 255 * 155 / 255 =
// 155 and 200 * 143 / 255 = 112, rounded down.
TEST(RgbaToCoverage, ChoosesAlphaOrOpaqueMode) {
  const struct {
    const char* name;
    RgbaImage image;
    std::vector<uint8_t> data;
    // The least value that fit_coverage counts as content when it trims: 1 in the alpha modes, 7
    // in the opaque one.
    uint8_t content_min;
  } cases[] = {
      {"fully transparent", row_of({{0, 0, 0, 0}, {255, 255, 255, 0}}), {0, 0}, 1},
      {"black anti-aliased ink uses alpha",
       row_of({{0, 0, 0, 255}, {0, 0, 0, 100}, {0, 0, 0, 0}}),
       {255, 100, 0},
       1},
      {"white ink uses alpha", row_of({{255, 255, 255, 255}, {255, 255, 255, 40}}), {255, 40}, 1},
      {"black and white weigh by luma",
       row_of({{0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}}),
       {255, 0, 0},
       1},
      {"luma span 11 uses alpha",
       row_of({{100, 100, 100, 255}, {111, 111, 111, 200}}),
       {255, 200},
       1},
      {"luma span 12 weighs by luma",
       row_of({{100, 100, 100, 255}, {112, 112, 112, 200}}),
       {155, 112},
       1},
      {"opaque white with black ink",
       row_of({{255, 255, 255, 255}, {0, 0, 0, 255}, {253, 253, 253, 255}, {255, 255, 255, 255}}),
       {0, 255, 2, 0},
       7},
      {"opaque 1x1 is its own background", row_of({{10, 20, 30, 255}}), {0}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CoverageMap map = rgba_to_coverage(c.image);
    EXPECT_EQ(map.data, c.data);
    EXPECT_EQ(map.content_min, c.content_min);
    EXPECT_EQ(map.width, c.image.width);
  }
}

TEST(RgbaToCoverage, BackgroundIsTheMeanOfTheFourCorners) {
  RgbaImage img = solid_rgba(3, 3, {255, 255, 255, 255});
  // One black corner among four pulls the background to 765 / 4 = 191, rounded down. No pixel
  // equals it, so the whole picture gets coverage.
  set_pixel(img, 2, 2, {0, 0, 0, 255});
  const CoverageMap map = rgba_to_coverage(img);
  // Background 191: white pixels give 64, the black corner 191.
  EXPECT_EQ(map.data[0], 64);
  EXPECT_EQ(map.data[8], 191);
}

TEST(RgbaToCoverage, EmptyPicture) {
  // With no pixels none is translucent, so the opaque mode's 7 is expected, and there are no
  // corners to average. The height of 5 is kept although the data is empty.
  const CoverageMap map = rgba_to_coverage(RgbaImage{0, 5, {}});
  EXPECT_EQ(map, (CoverageMap{{}, 0, 5, 7}));
}

// Coverage worked out pixel by pixel from the rule, each mode decided over the
// whole picture before any pixel's value.
CoverageMap reference_coverage(const RgbaImage& img) {
  const size_t n = size_t{img.width} * img.height;
  const auto at = [&](size_t i, size_t c) { return int{img.pixels[4 * i + c]}; };
  const auto luma_of = [&](size_t i) {
    // The weights add up to 256, so a grey pixel's luma is exactly its grey value.
    return (77 * at(i, 0) + 150 * at(i, 1) + 29 * at(i, 2)) >> 8;
  };
  CoverageMap map{std::vector<uint8_t>(n), img.width, img.height, 7};
  bool translucent = false;
  // The whole picture is scanned before a value is written, because one translucent pixel at the
  // very end still changes the mode for the first.
  for (size_t i = 0; i < n; ++i) translucent = translucent || at(i, 3) != 255;
  if (!translucent) {
    // The third entry is the start of the last row: a 13 x 11 picture has its corners at 0, 12,
    // 130 and 142. The picture must have at least one pixel, or these indices would run outside
    // it.
    const size_t corners[4] = {0, img.width - 1u, n - img.width, n - 1};
    for (size_t i = 0; i < n; ++i) {
      int d = 0;
      for (size_t c = 0; c < 3; ++c) {
        int sum = 0;
        for (size_t k : corners) sum += at(k, c);
        // The corner mean is rounded down per channel before the difference is taken; dividing
        // later would shift some results by one.
        d += std::abs(at(i, c) - sum / 4);
      }
      // Three channels differ by at most 765 together, so the quotient fits a byte.
      map.data[i] = static_cast<uint8_t>(d / 3);
    }
    return map;
  }
  map.content_min = 1;
  // The two start crossed. If no pixel is visible, hi - lo stays at -257 and the alpha mode is
  // chosen.
  int lo = 256;
  int hi = -1;
  for (size_t i = 0; i < n; ++i) {
    // The colour of a fully transparent pixel cannot be seen and must not widen the luma span.
    if (at(i, 3) == 0) continue;
    lo = std::min(lo, luma_of(i));
    hi = std::max(hi, luma_of(i));
  }
  const bool by_luma = hi - lo >= 12;
  for (size_t i = 0; i < n; ++i) {
    // Alpha 0 gives 0 in either mode, so the pixels skipped above need no case of their own here.
    map.data[i] = static_cast<uint8_t>(by_luma ? at(i, 3) * (255 - luma_of(i)) / 255 : at(i, 3));
  }
  return map;
}

// Pictures whose mode is decided late or early in the pass, and alpha-mode
// pictures that do and do not need their alpha written again, against the
// rule worked out pixel by pixel.
TEST(RgbaToCoverage, OnePassGivesTheSameMapAsTheRule) {
  // A varied opaque picture of odd width: 13 x 11.
  const auto opaque = [](uint32_t w, uint32_t h) {
    RgbaImage img = solid_rgba(w, h, {250, 240, 230, 255});
    for (uint32_t i = 0; i < w * h; ++i) {
      // The casts wrap modulo 256, which keeps neighbouring pixels unlike: pixel 7 has red 7 * 37
      // = 259, stored as 3.
      set_pixel(img, i % w, i / w,
                {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 11),
                 static_cast<uint8_t>(255 - i * 5), 255});
    }
    return img;
  };
  // Takes the picture by value and changes the alpha of one pixel, counted row by row. In a 13 x
  // 11 picture the indices 63 and 64 lie on either side of the first block of 64 pixels, and 142
  // is the last pixel.
  const auto with_alpha = [](RgbaImage img, uint32_t index, uint8_t alpha) {
    img.pixels[4 * size_t{index} + 3] = alpha;
    return img;
  };
  // Anti-aliased ink of one colour over a transparent ground.
  const auto ink = [](uint32_t w, uint32_t h, Px colour) {
    RgbaImage img = solid_rgba(w, h, {0, 0, 0, 0});
    for (uint32_t i = 0; i < w * h; ++i) {
      // Pixels 0, 3, 6 and so on stay transparent, and the others run through varied alphas. The
      // alpha in the given colour is overwritten, which is why callers pass 0 there.
      if (i % 3 == 0) continue;
      Px p = colour;
      p[3] = static_cast<uint8_t>(i * 29 % 256);
      set_pixel(img, i % w, i / w, p);
    }
    return img;
  };
  RgbaImage two_inks = ink(9, 7, {0, 0, 0, 0});
  // Lumas 0 and 200 now occur together, which forces the weighing by luma for the whole picture,
  // including the black pixels that come before this one.
  set_pixel(two_inks, 4, 3, {200, 200, 200, 254});
  RgbaImage grey_span_11 = ink(9, 7, {100, 100, 100, 0});
  // Alpha 1 is enough to count as visible. Luma 111 beside 100 spans 11, one short of the switch.
  set_pixel(grey_span_11, 8, 6, {111, 111, 111, 1});
  RgbaImage hidden_light = ink(9, 7, {0, 0, 0, 0});
  // White at alpha 0 must be ignored; if it counted, the span would be 255 and the mode would
  // change.
  set_pixel(hidden_light, 0, 0, {255, 255, 255, 0});
  // The two near-black inks stand on either side of the first luma step: {2, 0, 1} weighs 183 and
  // gives luma 0, {3, 0, 1} weighs 260 and gives 1. Both stay in alpha mode, where the result does
  // not depend on the colour.
  const struct {
    const char* name;
    RgbaImage image;
  } cases[] = {
      {"opaque, odd width", opaque(13, 11)},
      {"opaque, one column", opaque(1, 150)},
      {"first pixel translucent", with_alpha(opaque(13, 11), 0, 254)},
      {"last pixel of the first block translucent", with_alpha(opaque(13, 11), 63, 1)},
      {"first pixel of the second block translucent", with_alpha(opaque(13, 11), 64, 0)},
      {"last pixel translucent", with_alpha(opaque(13, 11), 142, 128)},
      {"black ink", ink(9, 7, {0, 0, 0, 0})},
      {"near-black ink of luma 0", ink(9, 7, {2, 0, 1, 0})},
      {"near-black ink of luma 1", ink(9, 7, {3, 0, 1, 0})},
      {"grey ink", ink(9, 7, {128, 128, 128, 0})},
      {"white ink", ink(9, 7, {255, 255, 255, 0})},
      {"grey ink whose lumas span 11", grey_span_11},
      {"black and light grey ink", two_inks},
      {"black ink and a hidden white pixel", hidden_light},
      {"nothing visible", solid_rgba(5, 3, {90, 80, 70, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole maps are compared, so the size and content_min must agree as well as the data.
    EXPECT_EQ(rgba_to_coverage(c.image), reference_coverage(c.image));
  }
}

// The bounding box of values >= 1 in a fitted map.
struct Box {
  // Both corners are inclusive: ink across a 64 pixel wide map runs from x0 = 0 to x1 = 63.
  uint32_t x0, y0, x1, y1;
  bool operator==(const Box&) const = default;
};
Box ink_box(const CoverageMap& m) {
  // Starts inside out so that the first inked pixel sets all four sides. A map without ink keeps
  // x0 at UINT32_MAX, which matches none of the expected boxes.
  Box b{UINT32_MAX, UINT32_MAX, 0, 0};
  for (uint32_t y = 0; y < m.height; ++y) {
    for (uint32_t x = 0; x < m.width; ++x) {
      if (m.data[size_t{y} * m.width + x] > 0) {
        b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
      }
    }
  }
  return b;
}

CoverageMap full_map(uint32_t w, uint32_t h, uint8_t v = 255, uint8_t content_min = 1) {
  return CoverageMap{std::vector<uint8_t>(size_t{w} * h, v), w, h, content_min};
}

// The content is scaled as one until it touches the target on one axis, then centred on the other.
// For 3x2 the height is 2 * 64 / 3 = 42.7, rounded to 43, and the 21 spare rows put 10 above, so
// the ink covers rows 10 to 52. An odd spare row or column goes to the bottom or right.
TEST(FitCoverage, ScalesAndCentresTheContentBox) {
  const struct {
    const char* name;
    uint32_t w, h;
    Box box;
  } cases[] = {
      {"100x50 -> 64x32 at (0,16)", 100, 50, {0, 16, 63, 47}},
      {"3x2 -> 64x43 at (0,10)", 3, 2, {0, 10, 63, 52}},
      {"one pixel fills the canvas", 1, 1, {0, 0, 63, 63}},
      {"63 wide leftover goes right", 63, 64, {0, 0, 62, 63}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The content sits inside a margin that TrimContent crops away.
    CoverageMap map{std::vector<uint8_t>(size_t{c.w + 10} * (c.h + 6), 0), c.w + 10, c.h + 6, 1};
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) map.data[size_t{y + 3} * map.width + x + 5] = 255;
    }
    auto fitted = fit_coverage(map, 64, 64, std::nullopt, "test", FitMode::TrimContent);
    ASSERT_OK(fitted);
    EXPECT_EQ(fitted->width, 64u);
    EXPECT_EQ(fitted->data.size(), 64u * 64);
    EXPECT_EQ(ink_box(*fitted), c.box);
  }
}

TEST(FitCoverage, ContentBelowTheMinimum) {
  // An opaque map holding only values 1 to 6: no content to trim to.
  CoverageMap faint{std::vector<uint8_t>(16, 0), 4, 4, 7};
  // One below the map's content_min of 7. Trimming finds no content and leaves the canvas blank,
  // while PreserveFrame does not look at the minimum, so the faint value has to show up in the
  // result.
  faint.data[5] = 6;
  auto trimmed = fit_coverage(faint, 8, 8, std::nullopt, "t", FitMode::TrimContent);
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->data, std::vector<uint8_t>(64, 0));
  auto framed = fit_coverage(faint, 8, 8, std::nullopt, "t", FitMode::PreserveFrame);
  ASSERT_TRUE(framed);
  EXPECT_NE(framed->data, std::vector<uint8_t>(64, 0));
}

TEST(FitCoverage, EmptyMapGivesABlankCanvasInBothModes) {
  for (FitMode fit : {FitMode::TrimContent, FitMode::PreserveFrame}) {
    // An empty map is no error: the result still has the size asked for, 4 * 3 zero bytes.
    auto fitted = fit_coverage(CoverageMap{{}, 0, 0, 7}, 4, 3, std::nullopt, "t", fit);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->data, std::vector<uint8_t>(12, 0));
  }
}

TEST(FitCoverage, SameSizeUnderPreserveFrameIsUnchanged) {
  CoverageMap map = full_map(4, 4, 0);
  // A ramp from 0 to 150, which a resampler that smooths would alter. The bytes must come back
  // exactly, so nothing may be blurred when the sizes match.
  for (size_t i = 0; i < 16; ++i) map.data[i] = static_cast<uint8_t>(i * 10);
  auto fitted = fit_coverage(map, 4, 4, std::nullopt, "t", FitMode::PreserveFrame);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->data, map.data);
}

TEST(FitCoverage, Errors) {
  // The third map claims 2 x 2 pixels but holds 3 bytes, which has to be caught before pixels are
  // read by position. The last target would take 900,000,000 bytes at one byte a pixel, more than
  // 512 MiB.
  const struct {
    CoverageMap map;
    uint32_t tw, th;
    const char* text;
  } cases[] = {
      {full_map(2, 2), 0, 5, "target dimensions must be > 0"},
      {full_map(2, 2), 5, 0, "target dimensions must be > 0"},
      {CoverageMap{{1, 2, 3}, 2, 2, 1}, 5, 5, "source coverage size mismatch: expected 4, got 3"},
      {full_map(2, 2), 30000, 30000,
       "target dimensions 30000x30000 exceed the 512 MiB image memory limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto fitted = fit_coverage(c.map, c.tw, c.th, std::nullopt, "t", FitMode::TrimContent);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().full_text(), c.text);
  }
}

class SourcesTest : public ::testing::Test {
 protected:
  testing::HermeticHome home_;
  fs::path dir() const { return home_.work(); }
};

TEST_F(SourcesTest, LoadsByContentThenExtension) {
  RgbaImage img = solid_rgba(4, 2, {0, 0, 255, 255});
  // No format is given, so this writes a PNG, as the decoded format at the end confirms. The .jpg
  // name is wrong on purpose: the content has to win over the extension.
  testing::write_image(dir() / "png-named.jpg", img);
  testing::write_image(dir() / "real.webp", img, "webp");
  testing::write_image(dir() / "real.bmp", img, "bmp");
  testing::write_file(dir() / "drawing.SVG",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"/>)");
  for (const char* name : {"png-named.jpg", "real.webp", "real.bmp"}) {
    SCOPED_TRACE(name);
    auto loaded = load_source_rgba(dir() / name, 64);
    ASSERT_OK(loaded);
    EXPECT_EQ(loaded->width, 4u);
    EXPECT_EQ(loaded->height, 2u);
  }
  // An SVG is known by its extension, in capitals here. Hint 64 draws its longer side at 4 * 64 =
  // 256.
  auto svg = load_source_rgba(dir() / "drawing.SVG", 64);
  ASSERT_OK(svg);
  EXPECT_EQ(svg->width, 256u);
  EXPECT_EQ(svg->height, 128u);
  const std::string bytes = testing::read_file(dir() / "png-named.jpg");
  auto decoded = decode_raster_image(dir() / "png-named.jpg",
                                     std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->format, ImageFormat::Png);
}

TEST_F(SourcesTest, OnlyTheSvgExtensionRenders) {
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)";
  // The bytes are the same under each name, so the name alone decides. By the rules of
  // std::filesystem both "svg" and ".svg" have no extension.
  for (const char* name : {"d.svgz", "svg", "d.svg.txt", ".svg"}) {
    SCOPED_TRACE(name);
    testing::write_file(dir() / name, svg);
    auto loaded = load_source_rgba(dir() / name, 64);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().full_text(),
              "failed to determine image format for " + (dir() / name).string());
  }
  testing::write_file(dir() / "d.Svg", svg);
  EXPECT_TRUE(load_source_rgba(dir() / "d.Svg", 64));
}

TEST_F(SourcesTest, SvgSizeFollowsTheHint) {
  testing::write_file(dir() / "wide.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"/>)");
  testing::write_file(dir() / "small.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)");
  // The longer side is drawn at four times the hint but at no less than 64, and the proportions
  // are kept. Hint 16 gives exactly 64, hint 17 gives 68, and hints 8 and 0 are raised to 64.
  const struct {
    const char* file;
    uint32_t hint, w, h;
  } cases[] = {
      {"wide.svg", 64, 256, 128}, {"small.svg", 64, 256, 256}, {"small.svg", 8, 64, 64},
      {"small.svg", 16, 64, 64},  {"small.svg", 0, 64, 64},    {"small.svg", 17, 68, 68},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " hint " << c.hint);
    auto svg = load_source_rgba(dir() / c.file, c.hint);
    ASSERT_OK(svg);
    EXPECT_EQ(svg->width, c.w);
    EXPECT_EQ(svg->height, c.h);
  }
}

TEST_F(SourcesTest, BadSourcesFailWithTheirContext) {
  const std::string png = [&] {
    testing::write_image(dir() / "ok.png", solid_rgba(8, 8, {0, 0, 0, 255}));
    return testing::read_file(dir() / "ok.png");
  }();
  testing::write_file(dir() / "unknown.xyz", "hello world");
  // With no bytes to recognise, the .png extension settles the format, so this fails while
  // decoding and not while the format is determined.
  testing::write_file(dir() / "empty.png", "");
  // Fifty bytes hold the signature and the 33 bytes up to the end of the header chunk, but not the
  // pixel data.
  testing::write_file(dir() / "truncated.png", png.substr(0, 50));
  // A TIFF signature is recognised and then refused, so its error has a cause, unlike that of
  // unknown.xyz. The length is given because the bytes include zeros.
  testing::write_file(dir() / "picture.tiff", std::string("II*\0\x08\0\0\0", 8));
  testing::write_file(dir() / "broken.svg", "<svg");
  fs::create_directory(dir() / "folder.png");
  const struct {
    const char* file;
    std::string prefix;
    // An undetermined format has nothing beneath it; the other failures must carry their reason as
    // a cause.
    bool has_cause;
  } cases[] = {
      {"unknown.xyz", "failed to determine image format for ", false},
      {"empty.png", "failed to decode image ", true},
      {"truncated.png", "failed to decode image ", true},
      {"picture.tiff", "failed to decode image ", true},
      {"broken.svg", "failed to parse SVG ", true},
      {"missing.png", "failed to read ", true},
      {"folder.png", "failed to read ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto loaded = load_source_rgba(dir() / c.file, 64);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.prefix + (dir() / c.file).string());
    EXPECT_EQ(loaded.error().causes().empty(), !c.has_cause);
  }
  auto missing = load_source_rgba(dir() / "missing.png", 64);
  // The cause is the operating system's own text with its error number, so this line holds on
  // Linux.
  EXPECT_EQ(missing.error().full_text(), "failed to read " + (dir() / "missing.png").string() +
                                             ": No such file or directory (os error 2)");
  auto tiff = load_source_rgba(dir() / "picture.tiff", 64);
  EXPECT_EQ(tiff.error().causes(),
            std::vector<std::string>{"the TIFF image format is not supported"});
}

// A PNG cut short or damaged is refused with what is wrong with it, in the PNG
// decoder's own words, after the path.
TEST_F(SourcesTest, DamagedPngsNameTheirFault) {
  const std::string whole = testing::png_file_bytes(testing::patterned_png(64, 64, 6, 8, false, 7));
  // The signature takes 8 bytes; the header chunk takes 4 for its length, 4 for its type, 13 of
  // data and 4 of checksum.
  constexpr size_t kImageData = 33;  // signature and header chunk
  // Guards the offset: a chunk's type follows its 4-byte length. If the picture gained another
  // chunk before the data, the damage below would land in the wrong place.
  ASSERT_EQ(whole.substr(kImageData + 4, 4), "IDAT");
  std::string flipped = whole;  // one byte of the compressed data changed
  // The 8 skips the chunk's length and type, and the 10 goes on into the compressed stream. The
  // chunk's checksum is not updated, yet the message expected is about the stream.
  flipped[kImageData + 8 + 10] ^= 0x55;
  const struct {
    const char* file;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"twenty.png", whole.substr(0, 20), "the file is truncated: the PNG data ends early"},
      {"half.png", whole.substr(0, whole.size() / 2),
       "the file is truncated: the PNG data ends early"},
      {"not-deflate.png",
       whole.substr(0, kImageData) + testing::png_chunk("IDAT", std::string(20, '\xff')) +
           testing::png_chunk("IEND", ""),
       "IDAT: invalid window size (libpng)"},
      {"flipped-byte.png", flipped, "IDAT: invalid literal/lengths set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::write_file(dir() / c.file, c.bytes);
    auto loaded = load_source_rgba(dir() / c.file, 64);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().full_text(),
              "failed to decode image " + (dir() / c.file).string() + ": " + c.reason);
  }
}

TEST_F(SourcesTest, RenderEntryPoints) {
  RgbaImage img = solid_rgba(20, 10, {255, 255, 255, 255});
  // Black ink of 12 x 6 on white. Trimmed and scaled by 16 / 12 it becomes 16 x 8, and centring in
  // 16 rows puts it on rows 4 to 11.
  for (uint32_t y = 2; y < 8; ++y) {
    for (uint32_t x = 4; x < 16; ++x) set_pixel(img, x, y, {0, 0, 0, 255});
  }
  testing::write_image(dir() / "a.png", img);
  const std::string bytes = testing::read_file(dir() / "a.png");

  auto standard = render_standard_glyph(dir() / "a.png", 16, 16, "a.png");
  ASSERT_OK(standard);
  EXPECT_EQ(standard->width, 16u);
  EXPECT_EQ(ink_box(*standard), (Box{0, 4, 15, 11}));

  auto build = render_build_glyph(dir() / "a.png", 16, 16, "a.png", FitMode::TrimContent);
  ASSERT_TRUE(build);
  // render_standard_glyph takes no fit mode. It must match the build render with TrimContent byte
  // for byte, so the two cannot drift apart.
  EXPECT_EQ(build->coverage, *standard);
  // The fingerprint is taken over the file's bytes, not over its decoded pixels.
  EXPECT_EQ(build->fingerprint,
            source_fingerprint(std::vector<uint8_t>(bytes.begin(), bytes.end())));

  auto framed = render_build_glyph(dir() / "a.png", 16, 16, "a.png", FitMode::PreserveFrame);
  ASSERT_TRUE(framed);
  // The white margins are kept, so the ink stays clear of the canvas edges.
  const Box framed_box = ink_box(framed->coverage);
  EXPECT_GT(framed_box.x0, 0u);
  EXPECT_LT(framed_box.x1, 15u);
  // The whole 20 x 10 frame becomes 16 x 8 and starts at row 4, so no ink can lie above that.
  EXPECT_GE(framed_box.y0, 4u);

  // Rows come before columns and the cell's width before its height: 6 * 4 = 24 wide and 2 * 8 =
  // 16 high.
  auto grid = render_grid_source(dir() / "a.png", 2, 6, 4, 8, "a.png", FitMode::TrimContent);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->width, 24u);
  EXPECT_EQ(grid->height, 16u);

  auto generic = fit_generic_coverage(img, 8, FitMode::TrimContent);
  ASSERT_TRUE(generic);
  EXPECT_EQ(generic->data.size(), 64u);
}

TEST_F(SourcesTest, StandardRenderWritesItsTrailInOrder) {
  testing::ScopedEnv debug("TALLOWICK_DEBUG", "1");
  testing::ScopedEnv cell("TALLOWICK_DEBUG_CELL", "1x2");
  RgbaImage img = solid_rgba(4, 4, {0, 0, 0, 0});
  set_pixel(img, 1, 1, {0, 0, 0, 255});
  testing::write_image(dir() / "a.png", img);
  // The debug variables must be set before the session starts and stay set during the render,
  // since both write to the log.
  start_debug_session(dir() / "proj", "build");
  ASSERT_TRUE(render_build_glyph(dir() / "a.png", 8, 8, "a.png", FitMode::TrimContent));
  std::vector<std::string> entries;
  for (const std::string& line : read_last_lines(dir() / "proj/debug/pipeline.log", 100)) {
    // A line is a stamp in brackets, a name, a colon and the details. The name between "] " and ":
    // " is kept, because the stamp changes from run to run.
    const size_t start = line.find("] ") + 2;
    const size_t colon = line.find(": ", start);
    std::string entry = line.substr(start, colon - start);
    if (entry == "artifact") {
      // An artefact's line ends with its path, so the file name is what follows the last slash.
      const std::string file = line.substr(line.rfind('/') + 1);
      entry = file.substr(6, file.size() - 6 - 4);  // stage and label, without number and ".png"
    }
    entries.push_back(entry);
  }
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "debug session start", "session", "standard.start",
                         "01_standard_input_rgba_a_png", "02_standard_input_coverage_a_png",
                         "02_standard_input_coverage_a_png_terminal_preview", "standard.bounds",
                         "03_standard_fit_source_coverage_a_png",
                         "03_standard_fit_source_coverage_a_png_terminal_preview",
                         "04_standard_resized_coverage_a_png",
                         "04_standard_resized_coverage_a_png_terminal_preview",
                         "standard.placement", "05_standard_centered_coverage_a_png",
                         "05_standard_centered_coverage_a_png_terminal_preview",
                         "06_standard_final_coverage_a_png",
                         "06_standard_final_coverage_a_png_terminal_preview", "standard.done"}));
  const auto lines = read_last_lines(dir() / "proj/debug/pipeline.log", 100);
  EXPECT_TRUE(lines[2].ends_with("standard.start: source=a.png glyph=8x8 fit=TrimContent"));
  // The single inked pixel gives inclusive bounds with equal corners, hence a crop of 1x1 and not
  // 0x0.
  EXPECT_TRUE(
      lines[6].ends_with("standard.bounds: source=a.png bounds=(1,1)->(1,1) crop=1x1 target=8x8"));
  EXPECT_TRUE(lines[11].ends_with("standard.placement: source=a.png resized=8x8 offset=(0, 0)"));
}

// The log's lines with the millisecond stamps as "T" and the artefacts folder as "A".
std::vector<std::string> debug_trail(const fs::path& root) {
  const std::string artifacts = (root / "debug/artifacts").string();
  std::vector<std::string> out;
  for (std::string line : read_last_lines(root / "debug/pipeline.log", 1000)) {
    // The search begins behind the bracket and stops after the digits, so a sequence number such
    // as #00003 stays in the line and can be compared.
    line = "[T" + line.substr(line.find_first_not_of("0123456789", 1));
    // Ends because each pass takes out one occurrence of the folder and puts in a single letter
    // that cannot contain it.
    for (size_t at; (at = line.find(artifacts)) != std::string::npos;) {
      line.replace(at, artifacts.size(), 1, 'A');
    }
    out.push_back(line);
  }
  return out;
}

TEST_F(SourcesTest, GridRenderTrailAndSvgHint) {
  testing::ScopedEnv debug("TALLOWICK_DEBUG", "1");
  testing::ScopedEnv cell("TALLOWICK_DEBUG_CELL", "1x2");
  testing::write_file(dir() / "g.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                      R"(<rect width="10" height="5"/></svg>)");
  start_debug_session(dir() / "proj", "build");
  // 2 rows of 6 columns of 32 x 64: a 192 x 128 target, so the SVG renders with
  // hint 192 at 768 x 768 and its whole frame scales to 128 x 128.
  auto grid = render_grid_source(dir() / "g.svg", 2, 6, 32, 64, "g", FitMode::PreserveFrame);
  ASSERT_OK(grid);
  EXPECT_EQ(grid->width, 192u);
  EXPECT_EQ(grid->height, 128u);
  // The 128 pixel wide frame is centred in 192 columns: (192 - 128) / 2 = 32 on the left, and 32 +
  // 127 = 159 is the last column. The bottom is not compared, since the rect ends halfway down,
  // where resampling settles the last inked row.
  const Box box = ink_box(*grid);
  EXPECT_EQ((std::array{box.x0, box.y0, box.x1}), (std::array{32u, 0u, 159u}));
  // The number in a line returns at the front of its artefact's file name, so files sort in log
  // order. The second number is the stage, which a map shares with its terminal preview.
  EXPECT_EQ(debug_trail(dir() / "proj"),
            (std::vector<std::string>{
                "[T] debug session start: build",
                "[T #00001] session: context=build cell=1x2 source=env:TALLOWICK_DEBUG_CELL",
                "[T #00002] grid.start: source=g rows=2 cols=6 glyph=32x64 fit=PreserveFrame",
                "[T #00003] artifact: rgba 768x768 A/00003_01_grid_input_rgba_g.png",
                "[T #00004] artifact: coverage 768x768 A/00004_02_grid_input_coverage_g.png",
                "[T #00005] artifact: coverage-terminal 768x768 cell=1x2 "
                "A/00005_02_grid_input_coverage_g_terminal_preview.png",
                "[T #00006] grid.frame: source=g preserving full frame 768x768 target=192x128",
                "[T #00007] artifact: coverage 768x768 A/00007_03_grid_fit_source_coverage_g.png",
                "[T #00008] artifact: coverage-terminal 768x768 cell=1x2 "
                "A/00008_03_grid_fit_source_coverage_g_terminal_preview.png",
                "[T #00009] artifact: coverage 128x128 A/00009_04_grid_resized_coverage_g.png",
                "[T #00010] artifact: coverage-terminal 128x128 cell=1x2 "
                "A/00010_04_grid_resized_coverage_g_terminal_preview.png",
                "[T #00011] grid.placement: source=g resized=128x128 offset=(32, 0)",
                "[T #00012] artifact: coverage 192x128 A/00012_05_grid_centered_coverage_g.png",
                "[T #00013] artifact: coverage-terminal 192x128 cell=1x2 "
                "A/00013_05_grid_centered_coverage_g_terminal_preview.png",
                "[T #00014] artifact: coverage 192x128 A/00014_06_grid_fitted_full_coverage_g.png",
                "[T #00015] artifact: coverage-terminal 192x128 cell=1x2 "
                "A/00015_06_grid_fitted_full_coverage_g_terminal_preview.png",
                "[T #00016] grid.done: source=g target=192x128",
            }));
}

TEST_F(SourcesTest, StandardRendersTakeTheSvgHintFromTheHeight) {
  testing::ScopedEnv debug("TALLOWICK_DEBUG", "1");
  testing::write_file(dir() / "s.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                      R"(<rect width="10" height="10"/></svg>)");
  // Height 40 gives hint 40, so the drawing renders at 160 x 160 whatever the width.
  const struct {
    const char* name;
    // The two functions return different result types, so each case reduces its own to whether it
    // succeeded.
    std::function<bool()> render;
  } cases[] = {
      {"standard", [&] { return render_standard_glyph(dir() / "s.svg", 16, 40, "s").has_value(); }},
      {"build",
       [&] {
         return render_build_glyph(dir() / "s.svg", 100, 40, "s", FitMode::TrimContent).has_value();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting a session begins the log anew, so index 3 and number 00003 mean the same entry in
    // both cases.
    start_debug_session(dir() / "proj", "build");
    ASSERT_TRUE(c.render());
    const auto trail = debug_trail(dir() / "proj");
    // Stops the test before trail[3] is read from a log that is too short.
    ASSERT_GE(trail.size(), 4u);
    // The widths are 16 and 100; a hint taken from the width would give 64x64 or 400x400 here.
    EXPECT_EQ(trail[3], "[T #00003] artifact: rgba 160x160 A/00003_01_standard_input_rgba_s.png");
  }
}

TEST_F(SourcesTest, SourceWithoutContentLogsEmpty) {
  testing::ScopedEnv debug("TALLOWICK_DEBUG", "1");
  testing::ScopedEnv cell("TALLOWICK_DEBUG_CELL", "1x2");
  testing::write_image(dir() / "e.png", solid_rgba(4, 4, {0, 0, 0, 0}));
  start_debug_session(dir() / "proj", "build");
  auto blank = render_standard_glyph(dir() / "e.png", 8, 6, "e");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->data, std::vector<uint8_t>(48, 0));
  // With no content there is nothing to trim, resize or place, so stages 03 to 05 are absent and
  // the final map still bears number 06. The start line names no fit because this render function
  // takes none.
  EXPECT_EQ(debug_trail(dir() / "proj"),
            (std::vector<std::string>{
                "[T] debug session start: build",
                "[T #00001] session: context=build cell=1x2 source=env:TALLOWICK_DEBUG_CELL",
                "[T #00002] standard.start: source=e glyph=8x6",
                "[T #00003] artifact: rgba 4x4 A/00003_01_standard_input_rgba_e.png",
                "[T #00004] artifact: coverage 4x4 A/00004_02_standard_input_coverage_e.png",
                "[T #00005] artifact: coverage-terminal 4x4 cell=1x2 "
                "A/00005_02_standard_input_coverage_e_terminal_preview.png",
                "[T #00006] standard.empty: source=e no content; writing blank 8x6",
                "[T #00007] artifact: coverage 8x6 A/00007_06_standard_final_coverage_e.png",
                "[T #00008] artifact: coverage-terminal 8x6 cell=1x2 "
                "A/00008_06_standard_final_coverage_e_terminal_preview.png",
                "[T #00009] standard.done: source=e",
            }));
}

TEST(Fingerprint, IsFnv1a64InHex) {
  // For empty input the hash is its starting value, so this pins the offset basis.
  EXPECT_EQ(source_fingerprint({}), "fnv1a64:cbf29ce484222325");
  // A single byte is enough to tell FNV-1a, which mixes the byte in before multiplying, from
  // FNV-1, which does it the other way round.
  const std::vector<uint8_t> a{'a'};
  EXPECT_EQ(source_fingerprint(a), "fnv1a64:af63dc4c8601ec8c");
}

TEST_F(SourcesTest, RenderErrors) {
  testing::write_file(dir() / "grid.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)");
  const fs::path p = dir() / "grid.svg";
  // The results are worked out while the table is built. 2^32 does not fit 32 bits as a count of
  // rows or columns; 70000 does, but 70000 * 70000 = 4,900,000,000 is past the 32-bit maximum as a
  // side in pixels. 40000 x 40000 has sides that fit and is refused for its memory.
  const struct {
    Result<CoverageMap> result;
    const char* text;
  } cases[] = {
      {render_standard_glyph(p, 0, 4, "x"), "glyph dimensions must be > 0"},
      {render_grid_source(p, 0, 1, 4, 4, "x", FitMode::TrimContent),
       "composition rows/cols must be > 0"},
      {render_grid_source(p, 1, 1, 0, 4, "x", FitMode::TrimContent),
       "glyph dimensions must be > 0"},
      {render_grid_source(p, 1, uint64_t{1} << 32, 1, 1, "x", FitMode::TrimContent),
       "composition cols overflow u32"},
      {render_grid_source(p, 1, 70000, 70000, 1, "x", FitMode::TrimContent),
       "composition grid width overflow"},
      {render_grid_source(p, uint64_t{1} << 32, 1, 1, 1, "x", FitMode::TrimContent),
       "composition rows overflow u32"},
      {render_grid_source(p, 70000, 1, 1, 70000, "x", FitMode::TrimContent),
       "composition grid height overflow"},
      {render_grid_source(p, 200, 200, 200, 200, "x", FitMode::TrimContent),
       "target dimensions 40000x40000 exceed the 512 MiB image memory limit"},
      {fit_generic_coverage(solid_rgba(1, 1, {0, 0, 0, 255}), 0, FitMode::TrimContent),
       "glyph_size must be > 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().full_text(), c.text);
  }
  auto build = render_build_glyph(dir() / "none.png", 4, 4, "x", FitMode::TrimContent);
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error().message(), "failed to read " + (dir() / "none.png").string());
}

TEST_F(SourcesTest, RendersFromManyThreadsAlike) {
  RgbaImage img = solid_rgba(40, 30, {0, 0, 0, 0});
  for (uint32_t i = 0; i < 30; ++i) set_pixel(img, i, i, {0, 0, 0, 255});
  testing::write_image(dir() / "d.png", img);
  testing::write_file(dir() / "d.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                      R"(<circle cx="5" cy="5" r="4"/></svg>)");
  // Rendered on one thread before the others start, as the result they must reproduce in full,
  // fingerprint included.
  const auto png_want = render_build_glyph(dir() / "d.png", 24, 24, "d", FitMode::TrimContent);
  const auto svg_want = render_build_glyph(dir() / "d.svg", 24, 24, "d", FitMode::TrimContent);
  ASSERT_TRUE(png_want && svg_want);
  std::vector<std::jthread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto png = render_build_glyph(dir() / "d.png", 24, 24, "d", FitMode::TrimContent);
        auto svg = render_build_glyph(dir() / "d.svg", 24, 24, "d", FitMode::TrimContent);
        // The failure tests come first because a result without a value must not be dereferenced.
        if (!png || *png != *png_want || !svg || *svg != *svg_want) ++mismatches;
      }
    });
  }
  // Destroying a jthread joins it, so the count is final when it is read. The counter is declared
  // after the vector and would be destroyed first, so the threads must have ended by then.
  threads.clear();
  EXPECT_EQ(mismatches.load(), 0);
}

// A PNG with a header and almost no pixel data: enough to be sized, never to decode.
std::string png_header_only(uint32_t width, uint32_t height) {
  // PNG stores its numbers with the most significant byte first.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](std::string type, std::string data) {
    // The checksum covers the type and the data but not the length.
    uint32_t crc = 0xFFFFFFFF;
    for (char c : type + data) {
      crc ^= static_cast<uint8_t>(c);
      // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
      // mixed in just for set bits, without a branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(~crc);
  };
  // 8-bit grey, not interlaced.
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5);
  // The start of a compressed stream, far too short for the rows.
  const std::string idat("\x78\x9c\x63\x60\x18\x05", 6);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
         chunk("IEND", "");
}

TEST(PictureWorkingBytes, CountsEveryBufferAPictureHolds) {
  // file + decoder frame + RGBA + coverage and crop + resampler rows + fitted maps
  EXPECT_EQ(picture_working_bytes(1000, ImageFormat::Png, 100, 100, 64, 64),
            1000u + 0 + 40000 + 20000 + 4 * 100 * 64 + 2 * 64 * 64);
  EXPECT_EQ(picture_working_bytes(1000, ImageFormat::Gif, 100, 100, 64, 64),
            1000u + 40000 + 40000 + 20000 + 4 * 100 * 64 + 2 * 64 * 64);
  // With no target the resampler and the fitted maps drop out, leaving 6 bytes a pixel: 4 of RGBA
  // and 2 of coverage and crop.
  EXPECT_EQ(picture_working_bytes(0, ImageFormat::Jpeg, 100, 100, 0, 0), 60000u);
  // These sides make 2^80 pixels. The count stops at the largest value; if it wrapped round, an
  // enormous picture could look small enough to decode.
  EXPECT_EQ(picture_working_bytes(0, ImageFormat::Gif, uint64_t{1} << 40, uint64_t{1} << 40, 1, 1),
            UINT64_MAX);
  // The grey picture that passed a check of its RGBA alone.
  EXPECT_GT(picture_working_bytes(117000, ImageFormat::Png, 11000, 11000, 64, 64),
            kImageMemoryBudget);
}

// An 11000 x 11000 picture's RGBA alone fits 512 MiB, but with its coverage and
// resampling it does not: refused from its header, before a pixel is decoded.
TEST_F(SourcesTest, PictureWhoseBuffersExceedTheLimitIsRefusedBeforeDecoding) {
  const fs::path p = dir() / "big.png";
  // The file has no usable rows, so an attempt to decode it would fail with other words than the
  // expected ones.
  testing::write_file(p, png_header_only(11000, 11000));
  const std::string want = "failed to decode image " + p.string() +
                           ": image of 11000x11000 pixels exceeds the 512 MiB memory limit";
  auto build = render_build_glyph(p, 64, 64, "big", FitMode::TrimContent);
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error().full_text(), want);
  auto grid = render_grid_source(p, 2, 2, 32, 64, "big", FitMode::TrimContent);
  ASSERT_FALSE(grid);
  EXPECT_EQ(grid.error().full_text(), want);
  // Refused in the same words although no target is given: the picture's own buffers are already
  // too large.
  auto plain = load_source_rgba(p, 64);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().full_text(), want);
  // A refusal must give back what it reserved, or later pictures would have less room in the
  // shared budget.
  EXPECT_EQ(shared_picture_memory_budget().held_bytes(), 0u);
}

// A picture that fits the limit alone but not with the grid it is cut into
// fails naming the grid's target size, the thing too large: a 4000 x 3000
// photo cut into 200 x 200 tiles of 64 x 64 targets 12800 x 12800; the same
// photo over 40 x 30 tiles fits. An SVG cut into a grid names its target too.
TEST_F(SourcesTest, GridWhoseTargetExceedsTheLimitNamesTheTarget) {
  ASSERT_EQ(testing::run_tallowick({"new-project", "demo"}).status, 0);
  const fs::path photo = dir() / "demo" / "images" / "photo.png";
  testing::write_file(photo, png_header_only(4000, 3000));
  const std::string refusal = "target dimensions 12800x12800 exceed the 512 MiB image memory limit";
  // By the count tested above, the picture takes 72,000,000 bytes and the two fitted maps 2 *
  // 12800 * 12800 = 327,680,000. The resampler's rows on top of these pass the limit.
  auto grid = render_grid_source(photo, 200, 200, 64, 64, "photo", FitMode::TrimContent);
  ASSERT_FALSE(grid);
  EXPECT_EQ(grid.error().full_text(), refusal);
  ASSERT_EQ(testing::run_tallowick({"use-project", "demo", "configure", "grid-glyph", "--rows",
                                    "200", "--cols", "200", "photo.png"})
                .status,
            0);
  // The same refusal through the program: status 1, nothing on standard output, and the message
  // alone on the error stream.
  testing::Ran built = testing::run_tallowick({"use-project", "demo", "build"});
  EXPECT_EQ(built.status, 1);
  EXPECT_EQ(built.out, "");
  EXPECT_EQ(built.err, refusal + "\n");
  // Within the limit with its grid, the picture goes on to decode (this one
  // has no rows to decode).
  grid = render_grid_source(photo, 30, 40, 64, 64, "photo", FitMode::TrimContent);
  ASSERT_FALSE(grid);
  EXPECT_TRUE(grid.error().full_text().starts_with("failed to decode image " + photo.string()))
      << grid.error().full_text();
  // Failing to decode is right here, but the limit must not be given as the reason.
  EXPECT_EQ(grid.error().full_text().find("512 MiB"), std::string::npos);
  EXPECT_EQ(shared_picture_memory_budget().held_bytes(), 0u);
  // An SVG is drawn on a canvas four times its grid's target: a 30 x 40 grid
  // of it targets 2560 x 1920, and that is what is too large.
  ASSERT_EQ(testing::run_tallowick({"new-project", "icons"}).status, 0);
  // The canvas for the 2560 x 1920 target is 10240 x 10240. At 6 bytes a pixel that is 629,145,600
  // bytes, over the limit although the target itself is small.
  testing::write_file(dir() / "icon.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)"
                      R"(<rect width="50" height="100"/></svg>)");
  built = testing::run_tallowick({"use-project", "icons", "create", "grid-glyph", "--input",
                                  (dir() / "icon.svg").string(), "--rows", "30", "--cols", "40",
                                  "--build", "--json"});
  EXPECT_EQ(built.status, 1);
  // With --json the failure goes to standard output as one object and the error stream stays
  // empty. Resolving, importing and configuring were done before the build failed, so the message
  // says that their changes are kept.
  EXPECT_EQ(built.out,
            R"({"ok":false,"command":"use-project.create.grid-glyph","version":"0.1.5",)"
            R"("data":{"completed_stages":["resolve","import","configure"]},)"
            R"("error":{"code":"creation_stage_failed","stage":"build","message":)"
            R"("creation workflow failed during `build` after completing [resolve, import,)"
            R"( configure]: target dimensions 2560x1920 exceed the 512 MiB image memory)"
            R"( limit. Imported files and manifest changes were retained; fix the error and)"
            R"( rerun the project build or install command.","causes":[],"hints":["Imported)"
            R"( files and manifest changes were retained.","Fix the reported cause, then run)"
            R"( the project build or install command."]}})"
            "\n");
  EXPECT_EQ(built.err, "");
}

// A huge file is refused from its size: it is never read, and never imported.
TEST_F(SourcesTest, SourceFileLargerThanTheLimitIsNeverRead) {
  for (const char* name : {"zz.png", "zz.svg", "zz.gif"}) {
    SCOPED_TRACE(name);
    const fs::path p = dir() / name;
    testing::write_file(p, "");
    // Extends the empty file to 4 GiB without writing the bytes. The shift is done in 64 bits,
    // since the result does not fit in 32.
    fs::resize_file(p, uint64_t{4} << 30);
    const std::string want = "failed to decode image " + p.string() +
                             ": file of 4294967296 bytes exceeds the 512 MiB memory limit";
    auto build = render_build_glyph(p, 64, 64, "zz", FitMode::TrimContent);
    ASSERT_FALSE(build);
    EXPECT_EQ(build.error().full_text(), want);
    auto plain = load_source_rgba(p, 64);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().full_text(), want);

    const fs::path images = dir() / "images";
    fs::create_directories(images);
    MediaImportReport report;
    // The extension check is off because zz.gif would otherwise be turned away for its extension
    // before its size mattered.
    const Status imported = import_image_file(images, p, std::nullopt, report, false);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().full_text(), want);
    EXPECT_TRUE(fs::is_empty(images));
    fs::remove(p);
  }
}

// Pictures decoded at once share one budget: however many workers reserve, the
// bytes held never exceed it, and a request beyond the whole budget runs alone.
TEST(MemoryBudget, WorkersNeverHoldMoreThanTheBudget) {
  MemoryBudget budget(100);
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  {
    // The inner block ends by destroying the workers, which joins them, so the totals below are
    // read after the last reservation has gone.
    std::vector<std::jthread> workers;
    for (int t = 0; t < 8; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          // No two of these requests fit together: 60 + 60 is 120, and 500 is held as the whole
          // 100. One worker at a time can therefore be inside.
          const auto held = budget.reserve(t % 2 == 0 ? 60 : 500);
          const int now = ++inside;
          int seen = most_inside.load();
          // A failed exchange loads the current maximum into seen, so the loop ends once this
          // count is stored or another thread has recorded one at least as high.
          while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          // Counted out while the reservation is still held. If it were released first, the next
          // worker could enter and two would be counted inside.
          --inside;
        }
      });
    }
  }
  EXPECT_EQ(most_inside.load(), 1);
  // A peak of 100 shows that the request for 500 was cut down to the budget and that it waited for
  // the budget to be empty.
  EXPECT_EQ(budget.peak_held_bytes(), 100u);
  EXPECT_EQ(budget.held_bytes(), 0u);

  MemoryBudget small(100);
  auto a = small.reserve(30);
  auto b = small.reserve(30);
  EXPECT_EQ(small.held_bytes(), 60u);
  // Assigning an empty reservation gives back the 30 bytes at once, without waiting for the end of
  // the scope, and leaves the other one held.
  a = MemoryBudget::Reservation();
  EXPECT_EQ(small.held_bytes(), 30u);
}

}  // namespace
}  // namespace tallowick
