/*
 * Pins two helpers of the creation workflow: the ordered control row of each workflow kind, and
 * the conversion of a coverage map into an RGBA preview. The tests call them directly, without an
 * app, and compare with values written out by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tui/workflow/creation.h"

namespace tallowick {
namespace {

// The order is part of the check, since the rows are compared as sequences.
TEST(TweakControls, EachKindHasItsOwnRow) {
  using enum TweakControl;
  const struct {
    HomeWorkflowKind kind;
    std::vector<TweakControl> controls;
  } cases[] = {
      {HomeWorkflowKind::Glyph, {GrayToggle, GrayOptions, Threshold, Continue, Back, SkipAll}},
      {HomeWorkflowKind::GridGlyph, {GrayToggle, GrayOptions, Threshold, ExportTest, Continue}},
      {HomeWorkflowKind::AnimatedGlyph,
       {GrayToggle, GrayOptions, Threshold, Frames, ExportTest, Continue}},
      {HomeWorkflowKind::AnimatedGridGlyph,
       {GrayToggle, GrayOptions, Threshold, Frames, ExportTest, Continue}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const auto controls = tweak_controls(c.kind);
    EXPECT_EQ(std::vector<TweakControl>(controls.begin(), controls.end()), c.controls);
  }
}

TEST(CoveragePreviewImage, InkIsOpaqueBlackAndTheRestTransparentWhite) {
  // With threshold 64 the value 63 stays blank and 64 is ink, so a value equal to the threshold
  // counts as ink. Inverting swaps the alpha along with the colour.
  const std::vector<uint8_t> coverage{0, 63, 64, 255};
  const std::vector<uint8_t> plain{255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0, 255};
  const std::vector<uint8_t> inverted{0,   0,   0,   255, 0,   0,   0,   255,
                                      255, 255, 255, 0,   255, 255, 255, 0};
  const Result<RgbaImage> image = coverage_preview_image(coverage, 2, 2, 64, false, "a.png");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(*image, (RgbaImage{2, 2, plain}));
  const Result<RgbaImage> flipped = coverage_preview_image(coverage, 2, 2, 64, true, "a.png");
  ASSERT_TRUE(flipped.has_value());
  EXPECT_EQ(*flipped, (RgbaImage{2, 2, inverted}));
}

// Coverage 0 reaches a threshold of 0, so even empty pixels become ink.
TEST(CoveragePreviewImage, ThresholdZeroInksEverything) {
  const std::vector<uint8_t> coverage{0, 0};
  const Result<RgbaImage> image = coverage_preview_image(coverage, 2, 1, 0, false, "a.png");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->pixels, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(CoveragePreviewImage, RefusesAMapOfTheWrongSize) {
  // A 2 by 3 image needs six values; five must give an error that names the source, not a partial
  // picture.
  const std::vector<uint8_t> coverage(5, 0);
  const Result<RgbaImage> image = coverage_preview_image(coverage, 2, 3, 64, false, "cats/a.png");
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().message(), "glyph coverage mismatch for cats/a.png (expected 6, got 5)");
}

}  // namespace
}  // namespace tallowick
