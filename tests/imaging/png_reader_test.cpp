#include "imaging/png_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/backend.h"
#include "imaging/raster.h"
#include "support/png_test_files.h"
#include "support/result_matchers.h"

namespace tallowick {
namespace {

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The general image library's decoding of a PNG file, as every PNG decoded
// before libpng was called directly.
Result<RgbaImage> library_decode(const std::string& file) {
  const TwImagingApi* api = TRY(imaging_api());
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  std::string error;
  if (api->decode(reinterpret_cast<const uint8_t*>(file.data()), file.size(), TwPng, &width,
                  &height, byte_sink(pixels), text_sink(error)) != 0) {
    return fail(std::move(error));
  }
  return RgbaImage{width, height, std::move(pixels)};
}

struct Case {
  std::string name;
  testing::PngLayout layout;
};

// Every colour type at every bit depth it allows, plain and interlaced, at
// sizes that leave some interlace passes empty or partial, with and without
// transparency chunks and a gamma chunk.
std::vector<Case> layouts() {
  std::vector<Case> cases;
  const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> depths = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{1, 1}, {7, 3}, {13, 9}, {33, 17}};
  uint32_t seed = 1;
  for (const auto& [colour_type, bit_depths] : depths) {
    for (uint8_t depth : bit_depths) {
      for (bool interlaced : {false, true}) {
        for (const auto& [w, h] : sizes) {
          testing::PngLayout png =
              testing::patterned_png(w, h, colour_type, depth, interlaced, ++seed);
          const uint32_t top = (1u << depth) - 1;
          if (colour_type == 3) {
            for (uint32_t i = 0; i <= top; ++i) {
              png.palette.push_back({static_cast<uint8_t>(i * 37),
                                     static_cast<uint8_t>(255 - i * 11),
                                     static_cast<uint8_t>(i * 5)});
            }
          }
          cases.push_back({"type " + std::to_string(colour_type) + " depth " +
                               std::to_string(depth) + (interlaced ? " interlaced " : " ") +
                               std::to_string(w) + "x" + std::to_string(h),
                           png});
          if (w != 13) continue;
          // Transparency: palette alphas (fewer than entries), or one colour.
          testing::PngLayout clear = png;
          if (colour_type == 3) {
            clear.transparency = {0, 128};
          } else if (colour_type == 0) {
            clear.transparency = {static_cast<uint16_t>(top)};
          } else if (colour_type == 2) {
            clear.transparency = {0, 0, 0};
          }
          if (!clear.transparency.empty()) cases.push_back({cases.back().name + " tRNS", clear});
          testing::PngLayout gamma = png;
          gamma.gamma = 100000;
          cases.push_back({cases.back().name + " gAMA", gamma});
        }
      }
    }
  }
  return cases;
}

TEST(ReadPng, GivesThePixelsOfTheGeneralDecoderForEveryLayout) {
  for (const Case& c : layouts()) {
    SCOPED_TRACE(c.name);
    const std::string file = testing::png_file_bytes(c.layout);
    const auto expected = library_decode(file);
    ASSERT_OK(expected);
    const auto size = read_png_size(as_bytes(file));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, c.layout.width);
    EXPECT_EQ(size->height, c.layout.height);
    const auto image = read_png(as_bytes(file));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, expected->width);
    EXPECT_EQ(image->height, expected->height);
    EXPECT_TRUE(image->pixels == expected->pixels);
  }
}

// A damaged file is left to the general decoder: decode_image then fails or
// succeeds exactly as that decoder does; a refusal is worded by libpng, whose
// words name the fault.
TEST(ReadPng, LeavesDamagedFilesToTheGeneralDecoder) {
  const std::string good = testing::png_file_bytes(testing::patterned_png(20, 20, 6, 8, false, 7));
  std::string bad_crc = good;
  bad_crc[40] ^= 0x55;  // inside IDAT
  std::string bad_header_crc = good;
  bad_header_crc[29] ^= 1;
  const std::string truncated = "the file is truncated: the PNG data ends early";
  struct Damaged {
    std::string name;
    std::string file;
    std::string reason;  // when the general decoder refuses the file too
  };
  const std::vector<Damaged> cases = {
      {"cut in the data", good.substr(0, good.size() / 2), truncated},
      {"cut in the header", good.substr(0, 20), truncated},
      {"no end chunk", good.substr(0, good.size() - 12), ""},
      {"data checksum", bad_crc, "IDA[01]: invalid chunk type"},
      {"header checksum", bad_header_crc, "IHDR: CRC error"},
      {"signature only", good.substr(0, 8), truncated},
  };
  for (const auto& [name, file, reason] : cases) {
    SCOPED_TRACE(name);
    if (name != "no end chunk") {
      EXPECT_FALSE(read_png(as_bytes(file)));
    }
    const auto expected = library_decode(file);
    const auto decoded = decode_image(as_bytes(file), ImageFormat::Png);
    ASSERT_EQ(decoded.has_value(), expected.has_value());
    if (expected) {
      EXPECT_TRUE(decoded->pixels == expected->pixels);
    } else {
      // The refusal names the fault in libpng's words, which say more than the
      // general decoder's.
      EXPECT_EQ(decoded.error().full_text(), reason);
      if (!read_png_size(as_bytes(file))) {
        const auto probed = probe_image_size(as_bytes(file), ImageFormat::Png);
        ASSERT_FALSE(probed);
        EXPECT_EQ(probed.error().full_text(), reason);
      }
    }
  }
}

// A chunk that declares far more than the file holds would make a decoder set
// aside the declared size before it finds the file short: such a file is refused
// before any decoder sees it. Short image data and small chunks cut short are
// damage the general decoder words, as before.
TEST(ReadPng, ChunksDeclaringMoreThanTheFileHoldsAreRefusedBeforeDecoding) {
  const std::string good = testing::png_file_bytes(testing::patterned_png(8, 8, 6, 8, false, 3));
  const std::string header = good.substr(0, 33);  // signature and IHDR
  struct ChunkCase {
    std::string name;
    std::string file;
    std::optional<std::string> refusal;
  };
  const auto huge = [](std::string_view type) {
    return "PNG chunk " + std::string(type) + " declares 2147483647 bytes, more than the file holds";
  };
  const std::vector<ChunkCase> cases = {
      {"tEXt", header + testing::png_chunk_header("tEXt", 0x7FFFFFFF), huge("tEXt")},
      {"zTXt", header + testing::png_chunk_header("zTXt", 0x7FFFFFFF), huge("zTXt")},
      {"iTXt", header + testing::png_chunk_header("iTXt", 0x7FFFFFFF), huge("iTXt")},
      {"sPLT", header + testing::png_chunk_header("sPLT", 0x7FFFFFFF), huge("sPLT")},
      {"after the image data", good.substr(0, good.size() - 12) +
                                   testing::png_chunk_header("tEXt", 0x7FFFFFFF),
       huge("tEXt")},
      {"just over the limit", header + testing::png_chunk_header("tEXt", kPngChunkLimit + 1),
       "PNG chunk tEXt declares 1048577 bytes, more than the file holds"},
      {"at the limit", header + testing::png_chunk_header("tEXt", kPngChunkLimit), std::nullopt},
      {"image data", header + testing::png_chunk_header("IDAT", 0x7FFFFFFF), std::nullopt},
      {"after the end chunk", good + testing::png_chunk_header("tEXt", 0x7FFFFFFF), std::nullopt},
      {"not a chunk type", header + testing::png_chunk_header("t\x01Xt", 0x7FFFFFFF),
       std::nullopt},
      {"whole file", good, std::nullopt},
      {"signature only", good.substr(0, 8), std::nullopt},
      {"shorter than a signature", good.substr(0, 5), std::nullopt},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(png_chunk_beyond_file(as_bytes(c.file)), c.refusal);
    if (!c.refusal) continue;
    const auto probed = probe_image_size(as_bytes(c.file), ImageFormat::Png);
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().full_text(), *c.refusal);
    const auto decoded = decode_image(as_bytes(c.file), ImageFormat::Png);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().full_text(), *c.refusal);
  }
}

// Text and suggested-palette chunks are never read: a file with them gives the
// pixels it gives without them.
TEST(ReadPng, SkipsTextAndSuggestedPaletteChunks) {
  const std::string plain = testing::png_file_bytes(testing::patterned_png(9, 7, 2, 8, true, 5));
  const auto expected = read_png(as_bytes(plain));
  ASSERT_TRUE(expected);
  const std::string text = std::string("Comment") + '\0' + "[[ some words ]]";
  std::vector<std::pair<std::string, std::string>> cases = {
      {"tEXt", testing::png_chunk("tEXt", text)},
      {"zTXt", testing::png_chunk("zTXt", std::string("Comment") + '\0' + '\0' + "x\x9c\x03")},
      {"iTXt", testing::png_chunk("iTXt", std::string("Comment") + std::string(4, '\0') + text)},
      {"sPLT", testing::png_chunk("sPLT", std::string("p") + '\0' + '\x08' + "\1\2\3\4\0\5")},
  };
  std::string many;
  for (int i = 0; i < 100; ++i) many += testing::png_chunk("tEXt", text);
  cases.emplace_back("a hundred tEXt", many);
  for (const auto& [name, chunks] : cases) {
    SCOPED_TRACE(name);
    const std::string file = testing::png_with_chunks_after_header(plain, chunks);
    const auto image = read_png(as_bytes(file));
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->pixels == expected->pixels);
  }
}

// The rows a decode holds besides its picture: all of an interlaced file's, at
// the size libpng hands them over (palette and grey expanded, 16 bits kept),
// else a band of three; the memory budget counts them.
TEST(ReadPng, SizeCountsTheRowsTheDecodeHolds) {
  struct RowsCase {
    std::string name;
    testing::PngLayout layout;
    uint64_t rows_held;
  };
  const auto layout = [](uint8_t colour_type, uint8_t depth, bool interlaced) {
    return testing::patterned_png(40, 30, colour_type, depth, interlaced, 11);
  };
  const std::vector<RowsCase> cases = {
      {"RGBA 8", layout(6, 8, false), 3 * 160},
      {"RGBA 8 interlaced", layout(6, 8, true), 32 * 160},
      {"RGBA 16 interlaced", layout(6, 16, true), 32 * 320},
      {"RGB 16", layout(2, 16, false), 3 * 240},
      {"grey 1 interlaced", layout(0, 1, true), 32 * 40},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = testing::png_file_bytes(c.layout);
    const auto size = read_png_size(as_bytes(file));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->row_bytes_held, c.rows_held);
    const auto probed = probe_image_size(as_bytes(file), ImageFormat::Png);
    ASSERT_OK(probed);
    EXPECT_EQ(*probed, (ImageSize{40, 30, c.rows_held}));
  }
}

}  // namespace
}  // namespace tallowick
