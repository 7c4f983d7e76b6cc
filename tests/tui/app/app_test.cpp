/*
 * Pins the state a new TuiApp starts with, and checks that preview cache keys stay distinct by
 * hash and by equality when only the file time changes.
 */
#include "tui/app/app.h"

#include <gtest/gtest.h>

namespace tallowick {
namespace {

TEST(TuiApp, FreshStateHasTheDocumentedInitialValues) {
  TuiApp app;
  EXPECT_EQ(app.view, View::Welcome);
  EXPECT_EQ(app.welcome_focus, WelcomeFocus::CreateInput);
  EXPECT_EQ(app.glyphs_focus, GlyphsFocus::List);
  EXPECT_EQ(app.tweak_threshold, 64);
  EXPECT_TRUE(app.tweak_grayscale);
  EXPECT_EQ(app.tweak_gamma_percent, 100);
  EXPECT_EQ(app.export_count, 5);
  EXPECT_EQ(app.tweak_focus, TweakControl::Continue);
  EXPECT_EQ(app.grayscale_knob, 3);
  EXPECT_FALSE(app.install_task.busy());
  EXPECT_FALSE(app.project_switch_task.busy());
  EXPECT_FALSE(app.media_import_task.busy());
  EXPECT_FALSE(app.file_import_task.busy());
  EXPECT_FALSE(app.create_animation_task.busy());
  EXPECT_FALSE(app.status);
}

TEST(TuiApp, PreviewKeysThatDifferInAnyFieldHashApartAndCompareUnequal) {
  PreviewKeyHash hash{42};
  // The time is set above the low 64 bits, which are zero for both 1 << 70 and 2 << 70. A hash or
  // comparison that cut the time to 64 bits would take the two keys for the same one.
  PreviewKey base{.modified_ns = PreviewModifiedNs{1} << 70, .path = "a.png", .size_bytes = 10};
  PreviewKey other = base;
  EXPECT_EQ(hash(base), hash(other));
  other.modified_ns = PreviewModifiedNs{2} << 70;  // differs only above 64 bits
  EXPECT_NE(base, other);
  EXPECT_NE(hash(base), hash(other));
  TuiApp app;
  app.preview_cache.entries[base] = {1, 2, 3};
  EXPECT_EQ(app.preview_cache.entries.at(base).size(), 3u);
}

}  // namespace
}  // namespace tallowick
