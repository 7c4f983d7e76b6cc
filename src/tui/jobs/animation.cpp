// Opening the animation configuration and creating the animation: the starter
// of the create-animation job and the job's work.
#include "tui/jobs/animation.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "media/image_import.h"
#include "platform/clock.h"
#include "platform/shutdown.h"
#include "project/codepoint.h"
#include "project/error_contexts.h"
#include "project/pipeline_debug.h"
#include "project/project_hold.h"
#include "tui/jobs/slots.h"
#include "tui/jobs/workers.h"
#include "tui/model/glyphs.h"
#include "tui/model/images_watch.h"
#include "tui/model/open_project.h"
#include "tui/model/placed_files.h"
#include "tui/model/project_state.h"
#include "tui/model/selection_actions.h"
#include "tui/model/source_keys.h"

namespace tallowick {
namespace fs = std::filesystem;
namespace {

// Past this suffix the default name stops counting: the name stays taken and
// the creation refuses it as a duplicate.
constexpr unsigned kLastNameSuffix = 9999;

void sort_frame_keys(std::vector<std::string>& frames) {
  std::stable_sort(frames.begin(), frames.end(), [](const std::string& a, const std::string& b) {
    return compare_glyph_source_keys(a, b) < 0;
  });
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The first frame's file stem without "_", "-" and trailing digits, slugified;
// "animation" when nothing is left.
std::string default_name_base(const std::vector<std::string>& frames) {
  if (frames.empty()) return "animation";
  const std::string file_name = source_file_name(frames.front());
  std::string stem = fs::path(file_name).stem().string();
  if (stem.empty() || !utf8_valid(stem)) stem = file_name;
  std::erase_if(stem, [](char c) { return c == '_' || c == '-'; });
  while (!stem.empty() && is_ascii_digit(stem.back())) stem.pop_back();
  std::string base = slugify(stem);
  return base.empty() ? "animation" : base;
}

bool animation_name_taken(const std::vector<AnimationDef>& animations, std::string_view name) {
  return std::ranges::any_of(animations,
                             [&](const AnimationDef& animation) { return animation.name == name; });
}

std::string default_animation_name(const std::vector<AnimationDef>& animations,
                                   const std::vector<std::string>& frames) {
  std::set<std::string_view> taken;
  for (const AnimationDef& animation : animations) taken.insert(animation.name);
  const std::string stem = default_name_base(frames) + "_anim";
  std::string name = stem;
  for (unsigned n = 1; taken.contains(name) && n <= kLastNameSuffix; ++n) {
    name = stem + "_" + std::to_string(n);
  }
  return name;
}

Error animation_exists(std::string_view name) {
  return Error("animation `" + std::string(name) + "` already exists");
}

struct GridFrames {
  std::vector<std::string> frames;
  uint64_t duplicated = 0;
};

// What a grid animation makes for itself before it is recorded: the grids it
// writes and the copies it makes for frames whose grid differs. An animation
// stopped before it is recorded (the program is ending) takes them back when
// this goes, unless kept: the grids first, each one still as written, so that
// the manifest never names a copy that is gone; the copies only once their
// grids are gone. A failure leaves them: the grids written and the copies
// made stay.
class MadeForAnimation {
 public:
  MadeForAnimation(fs::path manifest_path, const CompositionDef& wanted)
      : manifest_path_(std::move(manifest_path)), wanted_(wanted) {}
  ~MadeForAnimation() {
    if (!kept_ && shutdown_requested()) take_back();
  }
  MadeForAnimation(const MadeForAnimation&) = delete;
  MadeForAnimation& operator=(const MadeForAnimation&) = delete;

  void grid_written(std::string key) { grids_.push_back(std::move(key)); }
  void copy_made(fs::path copy) { copies_.add(std::move(copy)); }
  // The animation is recorded.
  void keep() {
    kept_ = true;
    copies_.keep();
  }

 private:
  void take_back() {
    if (!grids_.empty()) {
      Status removed = edit_session_manifest(manifest_path_, [&](Manifest& manifest) -> Status {
        for (const std::string& key : grids_) {
          const auto it = manifest.compositions.find(key);
          if (it != manifest.compositions.end() && it->second == wanted_) {
            manifest.compositions.erase(it);
          }
        }
        return {};
      });
      // Grids that stay recorded keep their copies.
      if (!removed) copies_.keep();
    }
    copies_.remove();
  }

  fs::path manifest_path_;
  CompositionDef wanted_;
  std::vector<std::string> grids_;
  PlacedPictures copies_;
  bool kept_ = false;
};

// Gives every frame of a grid animation the wanted grid: a frame without one
// gets it written; a frame whose grid differs is copied to the next free
// duplicate name and the copy gets it, so the first file keeps its own grid.
// What it writes and copies is noted in `made`, and once saved in `written`
// (a copy owning what `before`, the manifest as the job found it, recorded of
// its name).
Result<GridFrames> settle_grid_frames(const fs::path& manifest_path, const fs::path& images_dir,
                                      const Manifest& before, std::vector<std::string> frames,
                                      const CompositionDef& wanted, MadeForAnimation& made,
                                      AnimationWrites& written) {
  std::map<std::string, CompositionDef> compositions = before.compositions;
  GridFrames settled;
  for (std::string& frame : frames) {
    // A program that is ending settles no further frame.
    if (shutdown_requested()) return fail(shutdown_error());
    const auto existing = compositions.find(frame);
    if (existing != compositions.end() && existing->second == wanted) continue;
    if (existing == compositions.end()) {
      made.grid_written(frame);
      TRY(write_composition(manifest_path, frame, wanted));
      written.grids.emplace_back(frame, wanted);
      compositions[frame] = wanted;
      continue;
    }
    const fs::path source = images_dir / frame;
    const fs::path file_name = source.filename();
    if (file_name.empty() || file_name == "." || file_name == "..") {
      return fail("invalid source file path for " + frame);
    }
    const fs::path copy =
        TRY(copy_to_next_duplicate(source, images_dir, [&](Error cause, const fs::path&) {
          return context_failed_to_duplicate_source_for_grid_conflict_resolution(std::move(cause),
                                                                                 source);
        }));
    made.copy_made(copy);
    std::string copy_key = project_relative_path(images_dir, copy);
    if (Result<PlacedFile> placed = identify_placed_file(images_dir, copy_key)) {
      written.copies.push_back(AddedFile{manifest_path, std::move(*placed),
                                         source_records(before, copy_key),
                                         hold_project_of(manifest_path)});
    }
    made.grid_written(copy_key);
    TRY(write_composition(manifest_path, copy_key, wanted));
    written.grids.emplace_back(copy_key, wanted);
    compositions[copy_key] = wanted;
    frame = std::move(copy_key);
    ++settled.duplicated;
  }
  settled.frames = std::move(frames);
  return settled;
}

AnimationDef animation_record(const AnimationSetup& setup, std::string name,
                              std::vector<std::string> frames) {
  AnimationDef animation;
  animation.name = std::move(name);
  animation.type = setup.animation_type;
  animation.fps = setup.fps;
  animation.frames = std::move(frames);
  if (setup.animation_type == AnimationType::Grid) {
    animation.rows = setup.rows;
    animation.cols = setup.cols;
    animation.horizontal_bleed = setup.horizontal_bleed;
    animation.vertical_bleed = setup.vertical_bleed;
  }
  animation.grayscale_processing = setup.grayscale_processing;
  return animation;
}

}  // namespace

void open_animation_setup(TuiApp& app, AnimationType type) {
  std::vector<std::string> frames = app.animation_frames;
  if (frames.empty()) frames.assign(app.animation_frame_set.begin(), app.animation_frame_set.end());
  sort_frame_keys(frames);

  AnimationSetup setup;
  setup.name = default_animation_name(app.config.animations, frames);
  setup.frames = std::move(frames);
  setup.grayscale_processing =
      AnimationImportProcessingOptions{.grayscale_enabled = app.tweak_grayscale,
                                       .grayscale = {.brightness = app.tweak_brightness,
                                                     .contrast = app.tweak_contrast,
                                                     .gamma_percent = app.tweak_gamma_percent}};
  setup.rows = 2;
  setup.cols = 2;
  setup.animation_type = type;
  setup.horizontal_bleed = BleedLevel::Weak;
  setup.vertical_bleed = BleedLevel::Off;
  setup.field = AnimationKnob::Fps;
  setup.fps = 8;
  app.animation_setup.state = AnimationSetupState::Configure{std::move(setup)};
}

Status start_create_animation_task(TuiApp& app, AnimationSetup setup) {
  if (!project_still_opened(app)) return {};
  app.workflow_error.reset();
  return start_task_job(
      app.create_animation_task, std::nullopt, clock().now_monotonic(),
      [manifest = app.manifest_path, images_dir = app.config.input_dir,
       overrides = app.launch_overrides, debug = app.debug_mode, setup = std::move(setup),
       opened = app.opened_project, root = app.project_root,
       job = job_functions().create_animation_and_reload](
          Sender<CreateAnimationOutcome> sender) mutable {
        // The animation is written only into the folder the session opened.
        const SessionProjectScope writes(opened, root);
        run_create_animation_job(std::move(sender), std::move(manifest), std::move(images_dir),
                                 std::move(overrides), debug, std::move(setup), std::move(job));
      });
}

Result<AnimationCreated> create_animation_and_reload(const fs::path& manifest_path,
                                                     const fs::path& images_dir,
                                                     const LaunchOverrides& overrides,
                                                     bool debug_mode, const AnimationSetup& setup) {
  AnimationWrites written;
  return create_animation_and_reload(manifest_path, images_dir, overrides, debug_mode, setup,
                                     written);
}

Result<AnimationCreated> create_animation_and_reload(const fs::path& manifest_path,
                                                     const fs::path& images_dir,
                                                     const LaunchOverrides& overrides,
                                                     bool debug_mode, const AnimationSetup& setup,
                                                     AnimationWrites& written) {
  written = AnimationWrites{manifest_path, {}, {}, std::nullopt};
  std::string name(trim_unicode_whitespace(setup.name));
  if (setup.frames.empty()) return fail("animation requires at least one frame");
  // Refused before anything is written: the project loader rejects a nameless
  // animation, so saving one would leave a manifest that no longer loads.
  if (name.empty()) return fail("animation name cannot be empty");

  // Grid frames may be copied into the images folder: the project stays held
  // until the animation is recorded.
  const ProjectWorkHold hold = TRY(hold_session_project(manifest_path.parent_path(), "import"));
  Manifest manifest = TRY(load_manifest(manifest_path));
  if (animation_name_taken(manifest.animations, name)) return fail(animation_exists(name));

  std::vector<std::string> frames = setup.frames;
  sort_frame_keys(frames);
  uint64_t duplicated = 0;
  const CompositionDef wanted{setup.rows, setup.cols, setup.horizontal_bleed, setup.vertical_bleed};
  MadeForAnimation made(manifest_path, wanted);
  if (setup.animation_type == AnimationType::Grid) {
    GridFrames settled = TRY(settle_grid_frames(manifest_path, images_dir, manifest,
                                                std::move(frames), wanted, made, written));
    frames = std::move(settled.frames);
    duplicated = settled.duplicated;
  }

  AnimationDef animation = animation_record(setup, name, std::move(frames));
  // A program that is ending records no animation: what was made for it goes.
  if (shutdown_requested()) return fail(shutdown_error());
  TRY(edit_session_manifest(manifest_path, [&](Manifest& current) -> Status {
    // Checked again under the lock: another writer may have added the name.
    if (animation_name_taken(current.animations, name)) return fail(animation_exists(name));
    current.animations.push_back(animation);
    return {};
  }));
  made.keep();
  written.animation = std::move(animation);

  // Loaded again from the folder held, never from another project put at the
  // name meanwhile.
  AnimationCreated created;
  created.state = TRY(load_held_project_state(hold, manifest_path, overrides, debug_mode));
  created.name = std::move(name);
  created.duplicated_frames = duplicated;
  return created;
}

}  // namespace tallowick
