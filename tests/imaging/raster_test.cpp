/*
 * Tests the imaging layer from bytes to pixels: recognising a format by signature or file
 * extension, encoding and decoding still pictures, refusing bad or oversized input, and composing
 * GIF frames. Inputs are built in memory, either by encoding a small picture and sometimes
 * altering its bytes, or by writing signatures and GIF frames by hand. Failures are checked as
 * returned results, with the exact text where the wording matters.
 */
#include "imaging/raster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/media_test_images.h"
#include "support/result_matchers.h"

namespace tallowick {
namespace {

// Builds a w x h picture of one colour by appending four bytes a pixel. The count w * h is
// computed in 32 bits, so it must stay below 2^32.
RgbaImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
  RgbaImage img{w, h, {}};
  for (uint32_t i = 0; i < w * h; ++i)
    img.pixels.insert(img.pixels.end(), rgba.begin(), rgba.end());
  return img;
}

// Copies the view's full length, so zero bytes inside a signature survive.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ImageFormatSniffing, RecognisesSignatures) {
  // Signatures holding zero bytes are given an explicit length, since building a std::string from
  // a plain literal stops at the first zero. The AVIF literal is split after \x1c because the f of
  // ftyp is a hex digit and would be read as part of the escape.
  const struct {
    std::string bytes;
    std::optional<ImageFormat> format;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n....", 12), ImageFormat::Png},
      {"\xff\xd8\xff\xe0", ImageFormat::Jpeg},
      {"GIF89a...", ImageFormat::Gif},
      {"GIF87a...", ImageFormat::Gif},
      {"BM......", ImageFormat::Bmp},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ImageFormat::WebP},
      {std::string("II*\0", 4), ImageFormat::Tiff},
      {std::string("\0\0\0\x1c"
                   "ftypavif",
                   12),
       ImageFormat::Avif},
      {"qoif....", ImageFormat::Qoi},
      {"P6\n1 1\n255\n", ImageFormat::Pnm},
      {"hello", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto bytes = bytes_of(c.bytes);
    EXPECT_EQ(sniff_image_format(bytes), c.format);
  }
}

TEST(ImageFormatSniffing, ExtensionIgnoresCase) {
  EXPECT_EQ(image_format_from_extension("a/b.JPG"), ImageFormat::Jpeg);
  EXPECT_EQ(image_format_from_extension("x.Tga"), ImageFormat::Tga);
  // An unknown extension and a missing one give the same empty result.
  EXPECT_EQ(image_format_from_extension("x.xyz"), std::nullopt);
  EXPECT_EQ(image_format_from_extension("noext"), std::nullopt);
}

TEST(RasterCodec, RoundTripsEveryFormat) {
  RgbaImage img = solid(3, 2, {200, 10, 30, 255});
  img.pixels[3] = 128;  // one translucent pixel
  for (ImageFormat f : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::WebP,
                        ImageFormat::Bmp}) {
    SCOPED_TRACE(std::string(image_format_name(f)));
    auto encoded = encode_image(img, f);
    ASSERT_OK(encoded);
    // The encoder's output must also be recognised by its signature, not just decode when the
    // format is named.
    EXPECT_EQ(sniff_image_format(*encoded), f);
    auto decoded = decode_image(*encoded, f);
    ASSERT_OK(decoded);
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    ASSERT_EQ(decoded->pixels.size(), 24u);
    // Only PNG and BMP must return the exact pixels, including the alpha of 128. JPEG is lossy and
    // has no alpha, and a GIF pixel is either opaque or fully transparent.
    if (f == ImageFormat::Png || f == ImageFormat::Bmp) {
      EXPECT_EQ(decoded->pixels, img.pixels);
    }
    if (f == ImageFormat::Jpeg) {
      EXPECT_EQ(decoded->pixels[3], 255);  // alpha dropped
    }
  }
}

TEST(RasterCodec, GrayPngDecodesToEqualChannels) {
  const std::vector<uint8_t> gray{0, 100, 255, 7};
  auto png = encode_gray_png(2, 2, gray);
  ASSERT_TRUE(png);
  auto decoded = decode_image(*png, ImageFormat::Png);
  ASSERT_TRUE(decoded);
  const std::vector<uint8_t> want{0,   0,   0,   255, 100, 100, 100, 255,
                                  255, 255, 255, 255, 7,   7,   7,   255};
  EXPECT_EQ(decoded->pixels, want);
}

std::vector<uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(RasterCodec, RefusesKnownButUnsupportedFormats) {
  const auto tiff = bytes_of(std::string("II*\0\x08\0\0\0", 8));
  auto decoded = decode_image(tiff, ImageFormat::Tiff);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().full_text(), "the TIFF image format is not supported");
}

TEST(RasterCodec, BadBytesFailWithTheDecodersMessage) {
  // In the cases below, 40 bytes cover the 8-byte signature and the 25-byte IHDR chunk, then stop
  // 7 bytes into the next chunk. The header is therefore whole while the picture is not.
  const auto png = *encode_image(testing::solid_rgba(8, 8, {1, 2, 3, 255}), ImageFormat::Png);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"truncated", std::vector<uint8_t>(png.begin(), png.begin() + 40)},
      {"garbage after signature", bytes_of(std::string("\x89PNG\r\n\x1a\nxxxxxxxxxxxx", 20))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_image(c.bytes, ImageFormat::Png);
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().message().empty());
  }
}

TEST(RasterCodec, AFailureCarriesOnlyItsOwnMessage) {
  // The image library keeps its failure texts in one process-wide buffer; each
  // failure must report its own text, not the ones before it as well.
  const auto jpeg = bytes_of(std::string("\xff\xd8\xff\xe0garbage", 11));
  auto first = decode_image(jpeg, ImageFormat::Jpeg);
  ASSERT_FALSE(first);
  // The same bytes fail twice, so any text left over from the first failure would make the second
  // message differ.
  auto again = decode_image(jpeg, ImageFormat::Jpeg);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().full_text(), first.error().full_text());
}

TEST(RasterCodec, HugeDimensionsAreRefusedBeforeDecoding) {
  // A PNG header claiming 60000 x 60000 pixels (13.4 GiB decoded).
  auto png = *encode_image(testing::solid_rgba(1, 1, {0, 0, 0, 255}), ImageFormat::Png);
  // Overwrites four bytes in big-endian order, as PNG stores its integers: 60000 becomes 00 00 ea
  // 60.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      png[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  // Width sits at offset 16, after the 8-byte signature, the 4-byte chunk length and the 4-byte
  // type; height follows at 20.
  put32(16, 60000);
  put32(20, 60000);
  // Keep the IHDR checksum valid so only the size is at stake.
  uint32_t crc = 0xffffffffu;
  // The checksum covers the chunk type and its 13 data bytes, offsets 12 to 28, and is stored at
  // 29. It must be computed after both sizes are written.
  for (size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  put32(29, crc ^ 0xffffffffu);
  auto decoded = decode_image(png, ImageFormat::Png);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().full_text(),
            "image of 60000x60000 pixels exceeds the 512 MiB memory limit");
}

TEST(GifFrames, ComposesFramesByDisposalRules) {
  // Frame 1 fills the 4x4 canvas red; frame 2 draws a white 2x2 square at (1,1)
  // and keeps the rest; frame 3 is fully transparent over what came before.
  testing::GifFrameSpec square;
  square.left = 1;
  square.top = 1;
  square.width = 2;
  square.height = 2;
  square.indices = {1, 1, 1, 1};
  testing::GifFrameSpec clear = testing::gif_fill_frame(4, 4, 3);
  // The frame is filled with index 3, so marking that index transparent makes every one of its
  // pixels show what lies beneath.
  clear.transparent_index = 3;
  auto gif = GifFrames::open(
      as_bytes(testing::gif_bytes(4, 4, {testing::gif_fill_frame(4, 4, 2), square, clear})), 10);
  ASSERT_OK(gif);
  ASSERT_EQ(gif->frame_count(), 3u);
  auto first = gif->read_frame(0);
  auto second = gif->read_frame(1);
  auto third = gif->read_frame(2);
  ASSERT_TRUE(first && second && third);
  const RgbaImage red = testing::solid_rgba(4, 4, {255, 0, 0, 255});
  RgbaImage with_square = red;
  // The square starts at (1,1) and is 2 wide and 2 high, so it covers x and y of 1 and 2.
  for (uint32_t y = 1; y < 3; ++y) {
    for (uint32_t x = 1; x < 3; ++x) testing::set_pixel(with_square, x, y, {255, 255, 255, 255});
  }
  EXPECT_EQ(*first, red);
  EXPECT_EQ(*second, with_square);
  EXPECT_EQ(*third, with_square);
}

// The third frame is damaged. With a limit of 2 it is not counted and the file reads without
// error; with a limit of 10 it is counted and only reading it fails.
TEST(GifFrames, FramesPastTheLimitAreNeverDecoded) {
  testing::GifFrameSpec broken = testing::gif_fill_frame(2, 2, 1);
  broken.broken = true;
  const auto bytes = as_bytes(testing::gif_bytes(
      2, 2, {testing::gif_fill_frame(2, 2, 0), testing::gif_fill_frame(2, 2, 1), broken}));
  auto limited = GifFrames::open(bytes, 2);
  ASSERT_OK(limited);
  EXPECT_EQ(limited->frame_count(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    auto frame = limited->read_frame(i);
    EXPECT_OK(frame);
  }

  auto whole = GifFrames::open(bytes, 10);
  // Opening succeeds despite the damaged frame: the error belongs to read_frame(2), and the two
  // frames before it stay readable.
  ASSERT_OK(whole);
  ASSERT_EQ(whole->frame_count(), 3u);
  EXPECT_TRUE(whole->read_frame(0));
  EXPECT_TRUE(whole->read_frame(1));
  EXPECT_FALSE(whole->read_frame(2));
}

TEST(GifFrames, NotAGifFailsToOpen) {
  EXPECT_FALSE(GifFrames::open(bytes_of("not a gif at all"), 5));
}

}  // namespace
}  // namespace tallowick
