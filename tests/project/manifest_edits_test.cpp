/*
 * Checks edits applied to a Manifest in memory, without any file: setting and clearing a source's
 * overrides, refusing a grid with a zero side, and storing a grid glyph's layout together with its
 * overrides.
 */
#include "project/manifest_edits.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/result_matchers.h"

namespace tallowick {
namespace {

TEST(SourceOverrides, SetClearAndInvert) {
  Manifest m;
  m.threshold_overrides["k"] = 10;
  m.invert_overrides["k"] = true;
  // After the key come the new threshold, a flag that clears it and the new invert value. A
  // missing invert value leaves the entry alone, whereas false, passed in the next call, removes
  // it.
  apply_source_overrides(m, "k", std::nullopt, true, std::nullopt);
  EXPECT_FALSE(m.threshold_overrides.contains("k"));
  EXPECT_TRUE(m.invert_overrides.at("k"));
  apply_source_overrides(m, "k", 70, false, false);
  EXPECT_EQ(m.threshold_overrides.at("k"), 70);
  EXPECT_FALSE(m.invert_overrides.contains("k"));
  apply_source_overrides(m, "j", std::nullopt, false, true);
  EXPECT_TRUE(m.invert_overrides.at("j"));
}

TEST(GridDimensions, BothAboveZero) {
  EXPECT_TRUE(check_grid_dimensions(1, 1));
  for (auto [r, c] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {1, 0}, {0, 0}}) {
    auto checked = check_grid_dimensions(r, c);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().full_text(), "rows and cols must be > 0");
  }
}

TEST(ConfigureManifest, GridGlyphSetsLayoutAndOverrides) {
  Manifest m;
  m.compositions["k"] = CompositionDef{2, 2, BleedLevel::Off, BleedLevel::Off};
  const CompositionDef layout{3, 4, BleedLevel::Strong, BleedLevel::Weak};
  auto name =
      configure_manifest(m, {ManifestConfiguration::GridGlyph{"k", layout, {50, false, true}}});
  ASSERT_OK(name);
  EXPECT_EQ(*name, "k");
  EXPECT_EQ(m.compositions.at("k"), layout);
  EXPECT_EQ(m.threshold_overrides.at("k"), 50);
  EXPECT_TRUE(m.invert_overrides.at("k"));

  // The size check must come before any change: with zero rows, neither the layout nor the
  // threshold of 7 may be stored under j.
  auto zero = configure_manifest(
      m, {ManifestConfiguration::GridGlyph{"j", CompositionDef{0, 4}, {7, false, std::nullopt}}});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().full_text(), "rows and cols must be > 0");
  EXPECT_FALSE(m.compositions.contains("j"));
  EXPECT_FALSE(m.threshold_overrides.contains("j"));
}

}  // namespace
}  // namespace tallowick
