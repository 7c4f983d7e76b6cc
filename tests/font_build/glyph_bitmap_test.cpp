#include "font_build/glyph_bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tallowick {
namespace {

// The build thresholds in the coverage's own buffer; it must give exactly the
// bitmap the copying form gives, at the edges of the threshold and with invert.
TEST(GlyphBitmap, ThresholdingInPlaceMatchesTheCopyingForm) {
  const std::vector<uint8_t> coverage = {0, 1, 127, 128, 129, 254, 255, 64};
  struct Case {
    uint8_t threshold;
    bool invert;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {128, false, {0, 0, 0, 1, 1, 1, 1, 0}}, {128, true, {1, 1, 1, 0, 0, 0, 0, 1}},
      {0, false, {1, 1, 1, 1, 1, 1, 1, 1}},   {0, true, {0, 0, 0, 0, 0, 0, 0, 0}},
      {255, false, {0, 0, 0, 0, 0, 0, 1, 0}}, {1, true, {1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "threshold " << int{c.threshold} << " invert " << c.invert);
    const GlyphBitmap copied = threshold_coverage(coverage, 4, 2, c.threshold, c.invert);
    std::vector<uint8_t> buffer = coverage;
    const uint8_t* const storage = buffer.data();
    const GlyphBitmap in_place = threshold_coverage(std::move(buffer), 4, 2, c.threshold, c.invert);
    EXPECT_EQ(copied.bytes, c.expected);
    EXPECT_EQ(in_place, copied);
    EXPECT_EQ(in_place.bytes.data(), storage);  // no second buffer
  }
}

}  // namespace
}  // namespace tallowick
