// The tweak step's controls per workflow kind, and the coverage images that
// the test-image export writes.
#include "tui/workflow/creation.h"

#include <array>
#include <string>

#include "base/error.h"

namespace tallowick {

namespace {

using enum TweakControl;

// The order within each array matters: it is the left-to-right order that tweak_controls promises.
// The array sizes follow from the lists, so a control can be added without changing a count.
constexpr std::array kGlyphControls{GrayToggle, GrayOptions, Threshold, Continue, Back, SkipAll};
constexpr std::array kGridControls{GrayToggle, GrayOptions, Threshold, ExportTest, Continue};
constexpr std::array kAnimatedControls{GrayToggle, GrayOptions, Threshold,
                                       Frames,     ExportTest,  Continue};

}  // namespace

// The spans point into the constants above, which last for the whole run, so a caller may keep
// one.
std::span<const TweakControl> tweak_controls(HomeWorkflowKind kind) {
  switch (kind) {
    case HomeWorkflowKind::Glyph:
      return kGlyphControls;
    case HomeWorkflowKind::GridGlyph:
      return kGridControls;
    case HomeWorkflowKind::AnimatedGlyph:
    case HomeWorkflowKind::AnimatedGridGlyph:
      break;
  }
  return kAnimatedControls;
}

Result<RgbaImage> coverage_preview_image(std::span<const uint8_t> coverage, uint32_t width,
                                         uint32_t height, uint8_t threshold, bool invert,
                                         std::string_view name) {
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and an empty map would
  // pass the check.
  const uint64_t expected = uint64_t{width} * height;
  if (coverage.size() != expected) {
    return fail("glyph coverage mismatch for " + std::string(name) + " (expected " +
                std::to_string(expected) + ", got " + std::to_string(coverage.size()) + ")");
  }
  RgbaImage image{width, height, std::vector<uint8_t>(coverage.size() * 4)};
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    // With threshold 128, a coverage of 200 is ink and 100 is not; `invert` swaps the two.
    // Threshold 0 makes every pixel ink, or none when inverted.
    const bool ink = (coverage[i] >= threshold) != invert;
    uint8_t* pixel = image.pixels.data() + i * 4;
    pixel[0] = pixel[1] = pixel[2] = ink ? 0 : 255;
    pixel[3] = ink ? 255 : 0;
  }
  return image;
}

}  // namespace tallowick
