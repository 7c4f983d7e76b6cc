/*
 * Checks encode_png_direct from three sides: pixels survive a trip through decode_image, bad
 * arguments give an exact error text, and the bytes written do not depend on earlier calls. The
 * last needs a reference that no earlier call can have touched, so each picture is also encoded on
 * a new thread and the two results are compared.
 */
#include "imaging/png_writer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "imaging/raster.h"
#include "support/result_matchers.h"

namespace tallowick {
namespace {

TEST(EncodePngDirect, DecodesBackToTheSamePixels) {
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t channels;
  };
  const Case cases[] = {{"RGBA with every alpha", 37, 23, 4},
                        {"grey", 19, 41, 1},
                        {"one pixel", 1, 1, 4},
                        {"rows wider than the compressor's buffer", 20000, 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pixels(size_t{c.width} * c.height * c.channels);
    uint32_t state = 12345;
    // Each run of 97 bytes with i / 97 divisible by 3 holds one value: bytes 0 to 96 are 0, bytes
    // 291 to 387 are 3. The other runs take the generator's top byte.
    for (size_t i = 0; i < pixels.size(); ++i) {
      state = state * 1103515245u + 12345u;
      // Flat stretches and noise, so both runs and literals occur.
      pixels[i] =
          (i / 97) % 3 == 0 ? static_cast<uint8_t>(i / 97) : static_cast<uint8_t>(state >> 24);
    }
    const auto png = encode_png_direct(c.width, c.height, c.channels, pixels);
    ASSERT_OK(png);
    const auto image = decode_image(*png, ImageFormat::Png);
    ASSERT_OK(image);
    ASSERT_EQ(image->width, c.width);
    ASSERT_EQ(image->height, c.height);
    std::vector<uint8_t> want;
    if (c.channels == 4) {
      want = pixels;
    } else {
      // decode_image returns RGBA, so a grey sample of 7 must come back as 7, 7, 7, 255.
      for (uint8_t g : pixels) want.insert(want.end(), {g, g, g, 255});
    }
    EXPECT_EQ(image->pixels, want);
  }
}

TEST(EncodePngDirect, RefusesPicturesItCannotWrite) {
  const std::vector<uint8_t> four(4);
  EXPECT_EQ(encode_png_direct(0, 1, 4, {}).error().full_text(),
            "cannot encode an image of 0x1 pixels");
  EXPECT_EQ(encode_png_direct(1, 1, 3, four).error().full_text(),
            "cannot encode an image of 1x1 pixels");
  // A 2x1 RGBA picture needs 8 bytes and gets 4.
  EXPECT_EQ(encode_png_direct(2, 1, 4, four).error().full_text(),
            "cannot encode an image of 2x1 pixels");
}

// The compressor is kept between pictures on a thread: a picture's bytes do not
// depend on what the thread wrote before, at any level, nor on a failed call.
TEST(EncodePngDirect, WritesTheSameBytesWhateverCameBefore) {
  std::vector<uint8_t> ramp(24 * 10 * 4);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 7 % 251);
  const std::vector<uint8_t> flat(16 * 16, 200);
  struct Call {
    uint32_t side;
    uint32_t channels;
    const std::vector<uint8_t>* pixels;
    int level;
  };
  // The third call passes 256 bytes for a picture of 3 x 3 x 4 = 36. The first and last calls are
  // identical, with other levels and sizes between them.
  const std::vector<Call> calls = {{24, 4, &ramp, 6}, {16, 1, &flat, 1}, {3, 4, &flat, 6},
                                   {24, 4, &ramp, 9}, {16, 1, &flat, 0}, {24, 4, &ramp, 6}};
  auto encode = [](const Call& c) {
    // The ramp holds 24 x 10 x 4 = 960 bytes; the other pictures are square.
    const uint32_t height = c.side == 24 ? 10 : c.side;
    return encode_png_direct(c.side, height, c.channels, *c.pixels, c.level);
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    // What a thread that never wrote a picture before writes.
    Result<std::vector<uint8_t>> fresh = fail("not run");
    // Joining at once ensures that fresh is written before it is read below.
    std::thread([&] { fresh = encode(calls[i]); }).join();
    const auto here = encode(calls[i]);
    ASSERT_EQ(here.has_value(), fresh.has_value());
    if (here) {
      EXPECT_EQ(*here, *fresh);
    }
  }
}

}  // namespace
}  // namespace tallowick
