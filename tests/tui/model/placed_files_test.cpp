#include "tui/model/placed_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project/manifest.h"
#include "support/result_matchers.h"
#include "tui/jobs/animation.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::write_tui_image;
using testing::write_tui_manifest;

// A project whose images folder holds star.png, which a workflow of `app` has
// just placed there.
struct PlacedStar {
  testing::HermeticHome home;
  fs::path root = home.work() / "demo";
  fs::path images = root / "images";
  fs::path manifest = write_tui_manifest(root, "Demo");
  TuiApp app;

  PlacedStar() {
    write_tui_image(images / "a.png", 0);
    write_tui_image(images / "star.png", 1);
    app.manifest_path = manifest;
    app.placed_files = testing::placed_now(manifest, images, {"star.png"});
    EXPECT_EQ(app.placed_files.size(), 1u);
  }

  void edit(const std::function<void(Manifest&)>& change) const {
    Result<Manifest> stored = load_manifest(manifest);
    ASSERT_OK(stored);
    change(*stored);
    ASSERT_OK(save_manifest(manifest, *stored));
  }
};

const CompositionDef kTwoByTwo{2, 2, BleedLevel::Weak, BleedLevel::Off};
const CompositionDef kThreeByThree{3, 3, BleedLevel::Weak, BleedLevel::Off};

AnimationDef spin_of(std::vector<std::string> frames) {
  AnimationDef spin;
  spin.name = "spin";
  spin.type = AnimationType::Grid;
  spin.fps = 8;
  spin.frames = std::move(frames);
  spin.rows = 2;
  spin.cols = 2;
  spin.horizontal_bleed = BleedLevel::Weak;
  spin.vertical_bleed = BleedLevel::Off;
  spin.grayscale_processing = AnimationImportProcessingOptions{true, {0, 0, 100}};
  return spin;
}

// What the workflow itself saved for its file (a grid in the grid pop-up; the
// grid and the animation its animation job saved before it failed) keeps the
// file no more than its own threshold does; what someone else saved, or
// changed since, keeps it.
TEST(TakeBackAddedFiles, RecordsTheWorkflowSavedDoNotKeepItsFiles) {
  struct Case {
    const char* what;
    std::function<void(TuiApp&, const fs::path& manifest)> noted;  // by the workflow
    std::function<void(Manifest&)> recorded;                       // in the manifest then
    bool removed;
  };
  const std::vector<Case> cases = {
      {"its own grid",
       [](TuiApp& app, const fs::path&) { note_own_composition(app, "star.png", kTwoByTwo); },
       [](Manifest& m) { m.compositions["star.png"] = kTwoByTwo; }, true},
      {"its own grid, given another size since",
       [](TuiApp& app, const fs::path&) { note_own_composition(app, "star.png", kTwoByTwo); },
       [](Manifest& m) { m.compositions["star.png"] = kThreeByThree; }, false},
      {"a grid it did not save",
       {},
       [](Manifest& m) { m.compositions["star.png"] = kTwoByTwo; },
       false},
      {"the grid and the animation its animation job saved",
       [](TuiApp& app, const fs::path& manifest) {
         note_animation_writes(
             app, AnimationWrites{manifest, {{"star.png", kTwoByTwo}}, {}, spin_of({"star.png"})});
       },
       [](Manifest& m) {
         m.compositions["star.png"] = kTwoByTwo;
         m.animations.push_back(spin_of({"star.png"}));
       },
       true},
      {"the same, and another animation playing it",
       [](TuiApp& app, const fs::path& manifest) {
         note_animation_writes(
             app, AnimationWrites{manifest, {{"star.png", kTwoByTwo}}, {}, spin_of({"star.png"})});
       },
       [](Manifest& m) {
         m.compositions["star.png"] = kTwoByTwo;
         m.animations.push_back(spin_of({"star.png"}));
         AnimationDef other = spin_of({"a.png", "star.png"});
         other.name = "other";
         m.animations.push_back(other);
       },
       false},
      {"what an animation job of another project saved",
       [](TuiApp& app, const fs::path& manifest) {
         note_animation_writes(app, AnimationWrites{manifest.parent_path() / "else.toml",
                                                    {{"star.png", kTwoByTwo}},
                                                    {},
                                                    std::nullopt});
       },
       [](Manifest& m) { m.compositions["star.png"] = kTwoByTwo; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlacedStar project;
    if (c.noted) c.noted(project.app, project.manifest);
    project.edit(c.recorded);
    ASSERT_OK(take_back_added_files(project.app.placed_files, project.app.frame_uses.get()));
    EXPECT_EQ(fs::exists(project.images / "star.png"), !c.removed);
    EXPECT_TRUE(fs::exists(project.images / "a.png"));
  }
}

// The real animation job, failing after it saved the animation (a picture the
// rescan cannot read): the grid it wrote for the first frame, the copy it made
// of the second (which another process gave a grid of another size) with its
// grid, and the animation become the workflow's own, so the take-back removes
// the first frame and the copy and keeps the frame another process recorded.
TEST(TakeBackAddedFiles, WhatTheAnimationJobSavedBeforeItFailedIsTheWorkflowsOwn) {
  PlacedStar project;
  write_tui_image(project.images / "wink.png", 0);
  project.app.placed_files =
      testing::placed_now(project.manifest, project.images, {"star.png", "wink.png"});
  project.edit([](Manifest& m) { m.compositions["wink.png"] = kThreeByThree; });
  testing::write_file(project.images / "broken.png", "\x89PNG\r\n\x1a\n half of a picture");
  AnimationSetup setup;
  setup.name = "spin";
  setup.frames = {"star.png", "wink.png"};
  setup.animation_type = AnimationType::Grid;
  setup.fps = 8;
  setup.rows = 2;
  setup.cols = 2;
  setup.horizontal_bleed = BleedLevel::Weak;
  setup.vertical_bleed = BleedLevel::Off;
  setup.grayscale_processing = AnimationImportProcessingOptions{true, {0, 0, 100}};
  AnimationWrites written;
  Result<AnimationCreated> created = create_animation_and_reload(
      project.manifest, project.images, LaunchOverrides{}, false, setup, written);
  ASSERT_FALSE(created.has_value());
  ASSERT_TRUE(written.animation.has_value());
  EXPECT_EQ(written.animation->frames, (std::vector<std::string>{"star.png", "wink-1.png"}));
  ASSERT_EQ(written.copies.size(), 1u);
  EXPECT_EQ(written.copies[0].placed.relative, "wink-1.png");
  EXPECT_EQ(written.grids, (std::vector<std::pair<std::string, CompositionDef>>{
                               {"star.png", kTwoByTwo}, {"wink-1.png", kTwoByTwo}}));

  note_animation_writes(project.app, std::move(written));
  EXPECT_EQ(project.app.added_files, std::vector<std::string>{"wink-1.png"});
  ASSERT_OK(take_back_added_files(project.app.placed_files, project.app.frame_uses.get()));
  EXPECT_EQ(testing::entry_names(project.images),
            (std::vector<std::string>{"a.png", "broken.png", "wink.png"}));
}

}  // namespace
}  // namespace tallowick
