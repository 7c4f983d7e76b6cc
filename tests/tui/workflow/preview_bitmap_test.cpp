/*
 * Checks how a grayscale preview of an image file is made for the terminal interface, from pixel
 * arithmetic to cached result. The first test pins the tweak formula with literal values; the rest
 * run against a temporary project holding two generated pictures. Those tests call the preview
 * loader and compare its bytes with the same load, tweak and fit steps run directly, so they check
 * which settings and fit mode the loader picks rather than the fitting itself. Settings, workflow
 * state and the preview cache all live in one app object, so changes made earlier in a test carry
 * over to its later calls.
 */
#include "tui/workflow/preview_bitmap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/image_pipeline.h"
#include "support/font_build_fixtures.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Expected grays follow from integer luma, then gamma, contrast around 128, brightness, and one
// final rounding and clamp. Luma truncates: (77*10 + 150*200 + 29*30) / 256 = 31640 / 256 gives
// 123. The 118.5 row shows why clamping must wait: (255 - 128) * 1.5 + 128 - 200 = 118.5, while
// clamping to 255 before brightness would give 55. In the last row gamma 85 % takes 100 to about
// 85, contrast -35 to about 100, and brightness 3 to 103.
TEST(TweakGrayscale, EveryPixelBecomesItsTweakedLuma) {
  struct Case {
    std::string label;
    uint8_t r, g, b;
    int16_t brightness, contrast;
    uint16_t gamma_percent;
    uint8_t gray;
  };
  const std::vector<Case> cases = {
      {"luma of pure blue-ish", 0, 0, 100, 0, 0, 100, 11},
      {"white stays white", 255, 255, 255, 0, 0, 100, 255},
      {"weights 77/150/29", 10, 200, 30, 0, 0, 100, 123},
      {"gamma 200 % brightens", 64, 64, 64, 0, 0, 200, 128},
      {"gamma below 50 % counts as 50 %", 128, 128, 128, 0, 0, 10, 64},
      {"gamma above 200 % counts as 200 %", 64, 64, 64, 0, 0, 1000, 128},
      {"contrast -100 flattens to mid gray plus brightness", 10, 200, 30, -28, -100, 100, 100},
      {"contrast 100 clamps above", 200, 200, 200, 0, 100, 100, 255},
      {"contrast 100 clamps below", 50, 50, 50, 0, 100, 100, 0},
      {"brightness clamps above", 0, 0, 100, 255, 0, 100, 255},
      {"brightness clamps below", 255, 255, 255, -255, 0, 100, 0},
      {"118.5 rounds away from zero", 255, 255, 255, -200, 50, 100, 119},
      {"all three at once", 100, 100, 100, 3, -35, 85, 103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Two pixels of one colour but different alpha show that alpha is neither changed nor mixed
    // into the gray.
    RgbaImage image{2, 1, {c.r, c.g, c.b, 7, c.r, c.g, c.b, 255}};
    apply_tweak_grayscale(image, c.brightness, c.contrast, c.gamma_percent);
    EXPECT_EQ(image.pixels, (Bytes{c.gray, c.gray, c.gray, 7, c.gray, c.gray, c.gray, 255}));
  }
}

// A project folder with images, and the state of a session that opened it.
class PreviewBitmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.config = testing::test_project(home_.work() / "proj", 16);
    fs::create_directories(app_.config.input_dir);
    // A small mark in the corner of a large transparent frame: trimming to the
    // content and keeping the frame give different previews.
    source_ = app_.config.input_dir / "frames" / "f1.png";
    fs::create_directories(source_.parent_path());
    // The ink covers 8 by 4 pixels of the 40 by 40 frame.
    testing::write_ink_png(source_, 40, 40, [](uint32_t x, uint32_t y) {
      return x >= 2 && x < 10 && y >= 4 && y < 8;
    });
    // Grays that the tweak values move across the threshold.
    gray_ = app_.config.input_dir / "gray.png";
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        // Columns run from 0 to 224 in steps of 32, which still fits a byte. The upper four rows
        // are opaque and the lower four half transparent, so coverage depends on alpha as well as
        // gray.
        const uint8_t v = static_cast<uint8_t>(x * 32);
        rgba.insert(rgba.end(), {v, v, v, static_cast<uint8_t>(y < 4 ? 255 : 128)});
      }
    }
    testing::write_rgba_png(gray_, 8, 8, rgba);
  }

  // Reads glyph size and tweak values from app_ at the moment of the call, so a test must set them
  // first. The fit mode and the grayscale switch are passed in, which keeps the loader's own
  // choice of them under test.
  Bytes expected(const fs::path& path, FitMode fit, bool grayscale) const {
    Result<RgbaImage> image = load_source_rgba(path, app_.config.glyph_size);
    EXPECT_TRUE(image);
    if (grayscale) {
      apply_tweak_grayscale(*image, app_.tweak_brightness, app_.tweak_contrast,
                            app_.tweak_gamma_percent);
    }
    Result<CoverageMap> fitted = fit_generic_coverage(*image, app_.config.glyph_size, fit);
    EXPECT_TRUE(fitted);
    return fitted->data;
  }

  // Members are built in declaration order and destroyed in reverse, so the temporary home
  // outlives the app state that points into it.
  testing::HermeticHome home_;
  TuiApp app_;
  fs::path source_;
  fs::path gray_;
};

TEST_F(PreviewBitmapTest, FramesOfTheAnimationBeingMadeKeepTheirWholeFrame) {
  const Bytes trimmed = expected(source_, FitMode::TrimContent, true);
  const Bytes framed = expected(source_, FitMode::PreserveFrame, true);
  // Without this difference the table below would pass whichever fit mode was chosen.
  ASSERT_NE(trimmed, framed);
  ASSERT_EQ(trimmed.size(), 16u * 16u);

  struct Case {
    std::string label;
    // A listed or picked frame counts while an animated workflow is open, or at the animation
    // configuration step whatever the kind. Being in the pop-up's draft is enough by itself, even
    // with no workflow.
    HomeWorkflowStep step;
    HomeWorkflowKind kind;
    bool listed;      // in animation_frames
    bool picked;      // in animation_frame_set
    bool configured;  // among the frames of the animation pop-up's draft
    bool frame;
  };
  using enum HomeWorkflowStep;
  using enum HomeWorkflowKind;
  const std::vector<Case> cases = {
      {"no workflow", None, Glyph, false, false, false, false},
      {"listed frame of an animated workflow", Tweak, AnimatedGlyph, true, false, false, true},
      {"picked frame of an animated grid workflow", Import, AnimatedGridGlyph, false, true, false,
       true},
      {"listed but in a glyph workflow", Tweak, Glyph, true, true, false, false},
      {"listed but in a grid workflow", Import, GridGlyph, true, false, false, false},
      {"listed, workflow closed", None, AnimatedGlyph, true, true, false, false},
      {"listed at the animation step", AnimationConfiguration, Glyph, true, false, false, true},
      {"in the pop-up's draft, any step", None, Glyph, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    app_.workflow_step = c.step;
    app_.workflow_kind = c.kind;
    app_.animation_frames.clear();
    app_.animation_frame_set.clear();
    // All cases share app_, so the draft and both frame collections are reset before each one;
    // otherwise an earlier match would leak into the next row.
    app_.animation_setup.state = AnimationSetupState::None{};
    // Names are relative to the input folder, unlike the path given to the loader. The wanted
    // frame comes second, so a check of the first entry alone would fail.
    if (c.listed) app_.animation_frames = {"frames/other.png", "frames/f1.png"};
    if (c.picked) app_.animation_frame_set = {"frames/f1.png"};
    if (c.configured) {
      AnimationSetup setup;
      setup.frames = {"frames/f1.png"};
      app_.animation_setup.state = AnimationSetupState::Configure{setup};
    }
    // The cache is not cleared between cases, and the same file alternates between both results,
    // so the fit mode has to be part of the cache key.
    EXPECT_EQ(load_preview_bitmap(app_, source_), c.frame ? framed : trimmed);
  }
}

TEST_F(PreviewBitmapTest, GrayscaleSettingsApplyBeforeFitting) {
  app_.tweak_grayscale = false;
  const Bytes plain = expected(gray_, FitMode::TrimContent, false);
  EXPECT_EQ(load_preview_bitmap(app_, gray_), plain);

  app_.tweak_grayscale = true;
  app_.tweak_brightness = 40;
  app_.tweak_contrast = 60;
  app_.tweak_gamma_percent = 150;
  const Bytes tweaked = expected(gray_, FitMode::TrimContent, true);
  // Guards against tweak values too weak to alter the fitted result, which would make the next
  // check meaningless.
  ASSERT_NE(tweaked, plain);
  EXPECT_EQ(load_preview_bitmap(app_, gray_), tweaked);
}

TEST_F(PreviewBitmapTest, UnchangedSettingsComeFromTheCache) {
  const Bytes first = *load_preview_bitmap(app_, gray_);
  ASSERT_EQ(app_.preview_cache.entries.size(), 1u);
  // Mark the cached copy: a later call that returns the mark did not decode.
  const Bytes mark(first.size(), 42);
  app_.preview_cache.entries.begin()->second = mark;

  app_.tweak_brightness = 1;
  EXPECT_NE(load_preview_bitmap(app_, gray_), mark);
  EXPECT_EQ(app_.preview_cache.entries.size(), 2u);
  // Going back to the starting value must find the marked entry again, so the miss added an entry
  // without replacing the old one.
  app_.tweak_brightness = 0;
  EXPECT_EQ(load_preview_bitmap(app_, gray_), mark);

  // Every other part of the key makes a new entry.
  app_.tweak_contrast = 5;
  EXPECT_NE(load_preview_bitmap(app_, gray_), mark);
  app_.tweak_contrast = 0;
  app_.tweak_gamma_percent = 101;
  EXPECT_NE(load_preview_bitmap(app_, gray_), mark);
  app_.tweak_gamma_percent = 100;
  app_.tweak_grayscale = !app_.tweak_grayscale;
  EXPECT_NE(load_preview_bitmap(app_, gray_), mark);
  app_.tweak_grayscale = !app_.tweak_grayscale;
  app_.config.glyph_size = 8;
  // One byte per pixel: 8 * 8 = 64.
  EXPECT_EQ(load_preview_bitmap(app_, gray_)->size(), 64u);
  app_.config.glyph_size = 16;
  // Only a handful of entries exist by now, well under the limit, so the marked one has survived
  // all the misses.
  EXPECT_EQ(load_preview_bitmap(app_, gray_), mark);

  // A file that changed (here its size) is read again.
  testing::write_ink_png(gray_, 9, 9, [](uint32_t, uint32_t) { return true; });
  const std::optional<Bytes> changed = load_preview_bitmap(app_, gray_);
  ASSERT_TRUE(changed);
  EXPECT_NE(*changed, mark);
  EXPECT_EQ(*changed, expected(gray_, FitMode::TrimContent, app_.tweak_grayscale));
}

TEST_F(PreviewBitmapTest, ACacheOfMoreThan32EntriesIsEmptiedBeforeAnInsertion) {
  auto fill = [&](std::size_t count) {
    app_.preview_cache.entries.clear();
    for (std::size_t i = 0; i < count; ++i) {
      PreviewKey key;
      key.path = "unrelated" + std::to_string(i);
      app_.preview_cache.entries[key] = Bytes{1};
    }
  };
  // The limit is tested before inserting: 32 entries are kept and become 33, while 33 are dropped
  // and leave just the new one.
  fill(32);
  ASSERT_TRUE(load_preview_bitmap(app_, gray_));
  EXPECT_EQ(app_.preview_cache.entries.size(), 33u);
  fill(33);
  ASSERT_TRUE(load_preview_bitmap(app_, gray_));
  EXPECT_EQ(app_.preview_cache.entries.size(), 1u);
  // A hit leaves the cache as it is.
  fill(40);
  ASSERT_TRUE(load_preview_bitmap(app_, gray_));
  ASSERT_TRUE(load_preview_bitmap(app_, gray_));
  EXPECT_EQ(app_.preview_cache.entries.size(), 1u);
}

TEST_F(PreviewBitmapTest, NoPreviewAndNoStatusWhenNoneCanBeShown) {
  const fs::path images = app_.config.input_dir;
  testing::write_file(images / "notes.txt", "text");
  testing::write_file(images / "broken.png", "not a picture");
  fs::create_directories(images / "folder.png");
  struct Case {
    std::string label;
    fs::path path;
    uint32_t glyph_size;
  };
  const std::vector<Case> cases = {
      {"missing file", images / "gone.png", 16},
      {"unsupported extension", images / "notes.txt", 16},
      {"undecodable image", images / "broken.png", 16},
      {"a folder named like an image", images / "folder.png", 16},
      {"glyph size 0", gray_, 0},
  };
  // A sentinel text: the loader must report failure through its empty result alone and leave the
  // status line untouched.
  app_.status = "before";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    app_.config.glyph_size = c.glyph_size;
    EXPECT_EQ(load_preview_bitmap(app_, c.path), std::nullopt);
  }
  EXPECT_EQ(app_.status, "before");
  // Failed loads leave no entry behind, checked once after all the cases.
  EXPECT_TRUE(app_.preview_cache.entries.empty());
}

}  // namespace
}  // namespace tallowick
