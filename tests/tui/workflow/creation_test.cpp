/*
 * Drives the creation workflow of the Home screen and checks both the TuiApp and the project on
 * disk. WorkflowTest builds a real project in a temporary home, loads it and sends keys to
 * handle_home_workflow_key; some tests call a single step's function instead. Tests put the
 * workflow into a step by setting its fields by hand, and the cases of a table often share one
 * app, so a case has to reset what the one before it changed. A running job is imitated by a
 * channel whose sender the test holds. Threshold tests read the manifest again from disk, and
 * several compare it with app.config.
 */
#include "tui/workflow/creation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "platform/clock.h"
#include "project/manifest.h"
#include "support/eventually.h"
#include "support/screen_text.h"
#include "support/temp_home.h"
#include "term/event.h"
#include "tui/jobs/drops.h"
#include "tui/jobs/import_polls.h"
#include "tui/model/load.h"
#include "tui/model/reload.h"
#include "tui/session/frame.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using term::Key;
using term::KeyCode;
using term::KeyEvent;

// The text as the app shows it when a workflow opens. The error itself lacks the leading "file
// picker failed: ", as the test that presses Enter without sources checks.
constexpr const char* kLinuxPickerFailure =
    "file picker failed: file picker needs `zenity` or `kdialog` and a graphical display; drop "
    "or paste files into the terminal instead";

KeyEvent key(Key code) {
  KeyEvent event;
  event.code = KeyCode::of(code);
  return event;
}
KeyEvent letter(char32_t c) {
  KeyEvent event;
  event.code = KeyCode::character(c);
  return event;
}

// A busy slot whose job the test holds: the slot stays busy while the sender lives.
template <class Message>
Sender<Message> occupy(TaskSlot<Message>& slot) {
  // The test keeps the sending end and never sends, so a poll of the slot would find a job that is
  // still running.
  auto [sender, receiver] = make_channel<Message>();
  slot.receiver.emplace(std::move(receiver));
  // A structured binding is not moved implicitly on return; without std::move this would ask for a
  // copy of the sender.
  return std::move(sender);
}

// Reads the overrides from the file and not from app.config, so a test can tell whether a change
// reached the disk. A manifest that does not load fails the test and yields an empty map, so the
// failed expectation, and not the map, tells the two cases apart.
std::map<std::string, uint8_t> stored_overrides(const fs::path& manifest) {
  Result<Manifest> loaded = load_manifest(manifest);
  EXPECT_TRUE(loaded) << loaded.error().full_text();
  return loaded ? loaded->threshold_overrides : std::map<std::string, uint8_t>{};
}

// One project (threshold 128) with three images open on Home, no graphical
// display (so the file picker fails at once) and an empty PATH.
struct WorkflowTest : ::testing::Test {
  // Has to stay the first member: path and project are computed from it, and members are
  // initialized in the order of their declaration and destroyed in the reverse order.
  testing::HermeticHome home;
  testing::ScopedEnv display{"DISPLAY", std::nullopt};
  testing::ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  // The pickers are looked up as programs on PATH, so with this value the tests get the same
  // failure on a machine that has zenity, kdialog or powershell installed.
  testing::ScopedEnv path{"PATH", (home.root() / "no-programs").string()};
  fs::path project = home.work() / "proj";
  fs::path images = project / "images";
  fs::path manifest;
  TuiApp app;

  // Also called by hand in the discard test, once for each case, to build the project again after
  // it was removed. It therefore replaces app as a whole and does not rely on its earlier state.
  void SetUp() override {
    // b.png starts with an override of 90 while the project's threshold is 128, so a test can tell
    // whether a value came from the override or from the default.
    manifest =
        testing::write_tui_manifest(project, "Demo", "[threshold_overrides]\n\"b.png\" = 90\n");
    testing::write_tui_image(images / "a.png", 0);
    testing::write_tui_image(images / "b.png", 1);
    testing::write_tui_image(images / "c.png", 0);
    Result<TuiApp> loaded = load_app_state(home.work(), manifest, {});
    ASSERT_TRUE(loaded) << loaded.error().full_text();
    app = std::move(*loaded);
    ASSERT_TRUE(app.active_manifest);
    ASSERT_EQ(app.config.threshold, 128);
  }

  // A glyph workflow in its tweak step over `sources`, at position `index`.
  void glyph_tweak(std::vector<std::string> sources, std::size_t index = 0) {
    app.workflow_step = HomeWorkflowStep::Tweak;
    app.workflow_kind = HomeWorkflowKind::Glyph;
    app.imported_sources = sources;
    // The first assignment copies the list and this one moves it away, so the two cannot change
    // places.
    app.reviewed_sources = std::move(sources);
    // Counted from the member, because the parameter has been moved from by now.
    app.imported_count = app.imported_sources.size();
    app.preview_index = index;
    // Starts from the project's threshold even if the source at this position has an override:
    // glyph_tweak over a, b, c at index 1 shows b.png with 128 and not 90, until a step loads the
    // stored value.
    app.tweak_threshold = app.config.threshold;
    app.tweak_focus = TweakControl::Continue;
  }

  // Sets the step, the kind, the focus and the threshold and nothing else. Sources, frames, the
  // status and the grayscale values stay as they are, so a test that depends on them sets them
  // itself.
  void tweak(HomeWorkflowKind kind, TweakControl focus) {
    app.workflow_step = HomeWorkflowStep::Tweak;
    app.workflow_kind = kind;
    app.tweak_focus = focus;
    app.tweak_threshold = app.config.threshold;
  }

  // Calls the workflow's own handler directly. The test of the cancelled animation pop-up goes
  // through handle_key_event instead, since it also needs the key that opens a workflow.
  Status press(const KeyEvent& event) { return handle_home_workflow_key(app, event); }

  // Stores an override in the manifest on disk only.
  Status write_manifest_override(const std::string& source, uint8_t value) {
    // TRY passes a load error on to the caller as this function's own result. app.config does not
    // learn of the new entry, which lets a test check that a step acts on what the file holds.
    Manifest stored = TRY(load_manifest(manifest));
    stored.threshold_overrides[source] = value;
    return save_manifest(manifest, stored);
  }
};

// ---- Opening ------------------------------------------------------------------------

TEST_F(WorkflowTest, OpeningSetsEveryFieldAndShowsThePickerFailure) {
  const HomeWorkflowKind kinds[] = {HomeWorkflowKind::Glyph, HomeWorkflowKind::GridGlyph,
                                    HomeWorkflowKind::AnimatedGlyph,
                                    HomeWorkflowKind::AnimatedGridGlyph};
  for (HomeWorkflowKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    TuiApp state;
    // The config is all that comes from the loaded project; it supplies the 128 expected in
    // tweak_threshold below, where the leftover is 3.
    state.config = app.config;
    // Leftovers of an earlier workflow, all of which must go.
    state.imported_sources = {"old.png"};
    state.imported_count = 4;
    state.added_files = {"old.png"};
    state.placed_files = {AddedFile{}};
    state.reviewed_sources = {"old.png"};
    state.preview_index = 3;
    state.grid_source = "old.png";
    state.preview_frame = 2;
    state.export_count = 9;
    state.tweak_grayscale = false;
    state.tweak_brightness = 7;
    state.tweak_contrast = -7;
    state.tweak_gamma_percent = 150;
    state.grayscale_knob = 1;
    state.grayscale_undo = {1, 2, 60};
    state.grayscale_scratch = {3, 4, 70};
    state.tweak_focus = TweakControl::Back;
    state.tweak_threshold = 3;
    state.workflow_hint = "hint";
    state.last_export_path = "/x.png";
    state.paste_buffer = "/x.png";
    state.media_import_cancelled = true;
    state.animation_frames = {"f1.png"};

    // Opening succeeds although the picker fails: the failure goes into workflow_error and status,
    // and the workflow waits in its import step, where files can still be dropped or pasted.
    ASSERT_TRUE(start_home_workflow(state, kind, Platform::Linux));
    EXPECT_EQ(state.workflow_step, HomeWorkflowStep::Import);
    EXPECT_EQ(state.workflow_kind, kind);
    EXPECT_TRUE(state.imported_sources.empty());
    EXPECT_EQ(state.imported_count, 0u);
    EXPECT_TRUE(state.added_files.empty());
    EXPECT_TRUE(state.placed_files.empty());
    EXPECT_TRUE(state.reviewed_sources.empty());
    EXPECT_EQ(state.preview_index, 0u);
    EXPECT_EQ(state.grid_source, std::nullopt);
    EXPECT_EQ(state.preview_frame, 0u);
    EXPECT_EQ(state.export_count, 5);
    EXPECT_TRUE(state.tweak_grayscale);
    EXPECT_EQ(state.tweak_brightness, 0);
    EXPECT_EQ(state.tweak_contrast, 0);
    EXPECT_EQ(state.tweak_gamma_percent, 100);
    // The editor's knobs are 0 to 2, so 3 stands for a closed editor. The leftover 1 would have
    // sent the next keys to the editor and not to the workflow.
    EXPECT_EQ(state.grayscale_knob, 3);
    // The undo and scratch values are the exception among the leftovers: they stay. That does no
    // harm, because opening the editor copies the current tweak values into both before a key can
    // use them.
    EXPECT_EQ(state.grayscale_undo, (AnimationGrayscaleOptions{1, 2, 60}));
    EXPECT_EQ(state.grayscale_scratch, (AnimationGrayscaleOptions{3, 4, 70}));
    EXPECT_EQ(state.tweak_focus, TweakControl::Continue);
    EXPECT_EQ(state.tweak_threshold, 128);
    EXPECT_EQ(state.workflow_hint, std::nullopt);
    EXPECT_EQ(state.last_export_path, std::nullopt);
    EXPECT_EQ(state.paste_buffer, std::nullopt);
    EXPECT_FALSE(state.media_import_cancelled);
    const bool animated =
        kind == HomeWorkflowKind::AnimatedGlyph || kind == HomeWorkflowKind::AnimatedGridGlyph;
    // Frames are cleared for the two animated kinds alone; a glyph or grid workflow leaves the
    // leftover f1.png in place. The comparison with animated checks both directions at once.
    EXPECT_EQ(state.animation_frames.empty(), animated);
    EXPECT_EQ(state.selecting_frames, animated);
    // The animated kinds also switch the animation setup to ImportingFrames, together with
    // selecting_frames above; the other two kinds must do neither.
    EXPECT_EQ(
        std::holds_alternative<AnimationSetupState::ImportingFrames>(state.animation_setup.state),
        animated);
    EXPECT_EQ(state.workflow_error, kLinuxPickerFailure);
    EXPECT_EQ(state.status, kLinuxPickerFailure);
  }
}

// The platform is an argument, so the Windows branch can be checked on any machine. Its message
// comes from the failed search for powershell and pwsh on the fixture's PATH.
TEST_F(WorkflowTest, TheWindowsPickerFailureNamesTheWindowsPicker) {
  ASSERT_TRUE(start_home_workflow(app, HomeWorkflowKind::Glyph, Platform::Windows));
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Import);
  const std::string text =
      "Windows file picker failed: Windows file picker requires `powershell` or `pwsh` on PATH";
  EXPECT_EQ(app.workflow_error, text);
  EXPECT_EQ(app.status, text);
}

// ---- Import step -------------------------------------------------------------------------

TEST_F(WorkflowTest, ImportStepKeys) {
  // file_busy and media_busy choose which job slot is occupied. Glyph and grid workflows wait for
  // the file import and animated ones for the media import, so a busy slot of the other sort must
  // not hold a workflow back. A status of nullopt means that the key leaves no message at all.
  struct Case {
    const char* what;
    HomeWorkflowKind kind;
    KeyEvent event;
    bool file_busy = false;
    bool media_busy = false;
    bool with_sources = false;
    HomeWorkflowStep step;
    std::optional<std::string> status;
  };
  using enum HomeWorkflowKind;
  const std::vector<Case> cases = {
      {"Enter while the images load", Glyph, key(Key::Enter), true, false, true,
       HomeWorkflowStep::Import, "images are still loading"},
      {"Enter while the grid image loads", GridGlyph, key(Key::Enter), true, false, true,
       HomeWorkflowStep::Import, "images are still loading"},
      {"Enter while the frames load", AnimatedGlyph, key(Key::Enter), false, true, true,
       HomeWorkflowStep::Import, "animation frames are still loading"},
      {"Enter with images", Glyph, key(Key::Enter), false, false, true, HomeWorkflowStep::Tweak,
       "tweak grayscale/threshold + preview in popup, then use Next until Finish"},
      {"Enter with the grid image", GridGlyph, key(Key::Enter), false, false, true,
       HomeWorkflowStep::Tweak,
       "tweak grayscale/threshold + preview in popup, then Continue to grid settings"},
      {"Enter with frames", AnimatedGlyph, key(Key::Enter), false, false, true,
       HomeWorkflowStep::Tweak,
       "tweak grayscale/threshold + preview in popup, then Continue to animation settings"},
      {"Enter with grid frames", AnimatedGridGlyph, key(Key::Enter), false, false, true,
       HomeWorkflowStep::Tweak,
       "tweak grayscale/threshold + preview in popup, then Continue to animated grid settings"},
      {"a media import does not hold a glyph workflow", Glyph, key(Key::Enter), false, true, true,
       HomeWorkflowStep::Tweak,
       "tweak grayscale/threshold + preview in popup, then use Next until Finish"},
      {"Esc while the images load", Glyph, key(Key::Esc), true, false, true,
       HomeWorkflowStep::Import, "images are still loading"},
      {"q while the images load", GridGlyph, letter(U'q'), true, false, true,
       HomeWorkflowStep::Import, "images are still loading"},
      {"another key", Glyph, letter(U'x'), false, false, true, HomeWorkflowStep::Import,
       std::nullopt},
      {"Right", Glyph, key(Key::Right), false, false, true, HomeWorkflowStep::Import, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.workflow_step = HomeWorkflowStep::Import;
    app.workflow_kind = c.kind;
    // An old error shows whether the workflow moved on: leaving the import step clears it, while a
    // refused or ignored key keeps it.
    app.workflow_error = "old error";
    app.status.reset();
    app.imported_sources = {"a.png"};
    // The kinds look for their sources in different fields: the glyph workflow in imported_count,
    // the grid workflow in grid_source and the animated ones in animation_frames.
    app.imported_count = c.with_sources ? 1 : 0;
    app.grid_source = c.with_sources ? std::optional<std::string>("a.png") : std::nullopt;
    app.animation_frames = {"a.png"};
    // The senders are declared outside the if statements so that they live past the key press; one
    // destroyed earlier would leave the slot no longer busy.
    std::optional<Sender<ImportOutcome>> file;
    std::optional<Sender<MediaImportOutcome>> media;
    if (c.file_busy) file.emplace(occupy(app.file_import_task));
    if (c.media_busy) media.emplace(occupy(app.media_import_task));
    ASSERT_TRUE(press(c.event));
    EXPECT_EQ(app.workflow_step, c.step);
    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.workflow_error.has_value(), c.step == HomeWorkflowStep::Import);
    // app outlives the case, so a receiver left in its slot would be carried into the next one.
    app.file_import_task.receiver.reset();
    app.media_import_task.receiver.reset();
  }
}

// Here the picker's failure comes back as the result of the key press, whereas start_home_workflow
// reports success and stores the text in the app.
TEST_F(WorkflowTest, EnterWithoutSourcesOpensThePickerAgainAndReturnsItsFailure) {
  const HomeWorkflowKind kinds[] = {HomeWorkflowKind::Glyph, HomeWorkflowKind::GridGlyph,
                                    HomeWorkflowKind::AnimatedGlyph};
  for (HomeWorkflowKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    app.workflow_step = HomeWorkflowStep::Import;
    app.workflow_kind = kind;
    app.imported_sources = {"a.png"};  // counted only through the kind's own field
    app.imported_count = 0;
    app.grid_source.reset();
    app.animation_frames.clear();
    Status result = press(key(Key::Enter));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "file picker needs `zenity` or `kdialog` and a graphical display; drop or paste "
              "files into the terminal instead");
    EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Import);
  }
}

TEST_F(WorkflowTest, EnteringTheGlyphTweakStepReviewsEachSourceOnce) {
  app.workflow_step = HomeWorkflowStep::Import;
  app.workflow_kind = HomeWorkflowKind::Glyph;
  app.imported_sources = {"b.png", "a.png", "b.png"};
  app.imported_count = 3;
  app.preview_index = 2;
  // Neither the project's 128 nor b.png's 90, so the final check can pass only if entering the
  // step loads the threshold of the first source.
  app.tweak_threshold = 7;
  ASSERT_TRUE(press(key(Key::Enter)));
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);
  // The second b.png is dropped and the order of first appearance stays, so three imports give two
  // previews. The position goes back to 0 although 2 was set.
  EXPECT_EQ(app.reviewed_sources, (std::vector<std::string>{"b.png", "a.png"}));
  EXPECT_EQ(app.preview_index, 0u);
  EXPECT_EQ(app.tweak_threshold, 90);  // b.png's override
}

// The cancel takes back a picture its import placed only while it is still
// that very file, in the folder it was placed in, and while no one else has
// recorded it in the manifest; the workflow's own threshold entry, and one
// an earlier file of that name left, are no such record.
TEST_F(WorkflowTest, DiscardTakesBackOnlyTheVeryFileItPlacedAndNobodyRecorded) {
  // Stands in for another process or the user: it loads the manifest from disk, changes it and
  // saves it, while the session's config stays as it was. An ASSERT in a lambda leaves just the
  // lambda, not the test.
  auto edit = [&](const std::function<void(Manifest&)>& change) {
    Result<Manifest> stored = load_manifest(manifest);
    ASSERT_TRUE(stored) << stored.error().full_text();
    change(*stored);
    ASSERT_TRUE(save_manifest(manifest, *stored));
  };
  struct Case {
    const char* what;
    // Runs before the reload and the import, so the session already knows this change when it
    // places the file.
    std::function<void()> before_import;
    // Runs between the finished import and the cancel, so it is a change that the import could not
    // have recorded.
    std::function<void()> meanwhile;
    std::vector<std::string> left;  // below the project, "star.png" in images/ among them or not
    std::optional<std::string> star_text;  // what a star.png left in images/ holds
    // The cancel's status, when the folder at the project's name is no longer
    // the one the session opened: the session's refusal.
    bool replaced = false;
  };
  // A picture of the user's.
  const fs::path their_picture = home.root() / "theirs.png";
  // Variant 0, while the dropped star.png is variant 1, so the two pictures differ and a
  // comparison of the bytes tells whose file was left.
  testing::write_tui_image(their_picture, 0);
  const std::string theirs = testing::read_file(their_picture);
  const std::vector<Case> cases = {
      {"nothing else happened", {}, {}, {"images/a.png", "images/b.png", "images/c.png"}, {}},
      {"the workflow saved its own threshold for it",
       {},
       [&] {
         // One above the project's 128, because saving a value equal to the project's threshold
         // would remove the entry instead of writing one.
         app.tweak_threshold = 129;
         ASSERT_TRUE(save_tweak_threshold(app, {"star.png"}));
       },
       {"images/a.png", "images/b.png", "images/c.png"},
       {}},
      {"an earlier file of that name left a threshold entry",
       [&] { edit([](Manifest& m) { m.threshold_overrides["star.png"] = 10; }); },
       {},
       {"images/a.png", "images/b.png", "images/c.png"},
       {}},
      {"another process recorded a threshold for it",
       {},
       [&] { edit([](Manifest& m) { m.threshold_overrides["star.png"] = 30; }); },
       {"images/a.png", "images/b.png", "images/c.png", "images/star.png"},
       {}},
      {"another process recorded it inverted",
       {},
       [&] { edit([](Manifest& m) { m.invert_overrides["star.png"] = true; }); },
       {"images/a.png", "images/b.png", "images/c.png", "images/star.png"},
       {}},
      {"another process recorded a grid of it",
       {},
       [&] {
         // The thresholds are not touched here or in the inverted and animation cases: a mention
         // of the name in any of these parts of the manifest is enough to keep the picture.
         edit([](Manifest& m) {
           m.compositions["star.png"] = CompositionDef{2, 2, BleedLevel::Weak, BleedLevel::Off};
         });
       },
       {"images/a.png", "images/b.png", "images/c.png", "images/star.png"},
       {}},
      {"another process recorded an animation playing it",
       {},
       [&] {
         edit([](Manifest& m) {
           AnimationDef spin;
           spin.name = "spin";
           spin.fps = 4;
           // One frame among others is enough; star.png need not be the first frame or the only
           // one.
           spin.frames = {"a.png", "star.png"};
           m.animations.push_back(spin);
         });
       },
       {"images/a.png", "images/b.png", "images/c.png", "images/star.png"},
       {}},
      {"the user put another file in its place",
       {},
       [&] {
         // The name and the folder stay the same, but it is a new file with other content. A
         // cancel that went by the name alone would delete the user's picture.
         fs::remove(images / "star.png");
         testing::write_file(images / "star.png", theirs);
       },
       {"images/a.png", "images/b.png", "images/c.png", "images/star.png"},
       theirs},
      {"the user rewrote it",
       {},
       [&] {
         // Appending leaves the file at its path and changes its size and content. Such a file
         // counts as the user's and stays.
         std::ofstream out(images / "star.png", std::ios::binary | std::ios::app);
         out << "more";
       },
       {"images/a.png", "images/b.png", "images/c.png", "images/star.png"},
       {}},
      {"the project was deleted and made again with a star.png of the user's",
       {},
       [&] {
         // The new project has the same path and a valid manifest, so the path alone cannot show
         // the change. The cancel then reports that the folder was replaced and writes nothing,
         // and the new star.png stays.
         fs::remove_all(project);
         testing::write_tui_manifest(project, "Demo");
         testing::write_file(images / "star.png", theirs);
       },
       {"images/star.png"},
       theirs,
       true},
      {"the images folder was pointed at art/, which holds a star.png of the user's",
       {},
       [&] {
         testing::write_file(project / "art/star.png", theirs);
         edit([](Manifest& m) { m.input_dir = "art"; });
         // After the reload the session works with art/. The cancel must still look in images/,
         // where the file was placed: that star.png goes, and the one with the same name in art/
         // stays.
         ASSERT_TRUE(reload_glyphs(app));
       },
       {"art/star.png", "images/a.png", "images/b.png", "images/c.png"},
       {}},
  };
  // Lies outside the project and is written once for all the cases; an import puts its own
  // star.png into images/ and leaves this one for the next case.
  const fs::path star = home.root() / "drops/star.png";
  testing::write_tui_image(star, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The end of each pass removes the project, so the fixture is built again here, with a newly
    // loaded app.
    SetUp();
    if (c.before_import) c.before_import();
    // Brings what before_import wrote into the session's memory before the import starts.
    ASSERT_TRUE(reload_glyphs(app));
    app.workflow_step = HomeWorkflowStep::Import;
    app.workflow_kind = HomeWorkflowKind::Glyph;
    app.tweak_focus = TweakControl::Threshold;
    ASSERT_TRUE(start_file_import_task(app, star.string()));
    // poll_file_import both asks for the job's outcome and applies it to the app, so the loop has
    // to call it until the slot is free; waiting alone would never fill added_files.
    ASSERT_TRUE(testing::eventually([&] {
      poll_file_import(app);
      return !app.file_import_task.busy();
    }));
    // Makes sure the import really placed the file. Otherwise the cases that expect no star.png
    // afterwards would pass without a cancel having deleted anything.
    ASSERT_EQ(app.added_files, std::vector<std::string>{"star.png"});
    app.workflow_step = HomeWorkflowStep::Tweak;
    if (c.meanwhile) c.meanwhile();
    ASSERT_TRUE(press(key(Key::Esc)));
    EXPECT_EQ(app.status, c.replaced ? "project folder " + project.string() +
                                           " was deleted or replaced since this session opened "
                                           "it; nothing was written; showing the project there now"
                                     : "home creation workflow canceled");
    EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
    // Collects the pictures that are left as paths relative to the project, with forward slashes
    // on every platform. Manifests and lock files are skipped by their extension.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(project)) {
      if (entry.is_regular_file() && entry.path().extension() == ".png") {
        left.push_back(fs::relative(entry.path(), project).generic_string());
      }
    }
    // A directory iterator gives no fixed order, so the result is sorted; the lists in the cases
    // have to be written in ascending order too.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    if (c.star_text) {
      EXPECT_EQ(testing::read_file(images / "star.png"), *c.star_text);
    }
    // Clears away what a case added, such as art/star.png, which would otherwise turn up in the
    // next case's list.
    fs::remove_all(project);
  }
}

// The cancel is held back as a whole while the import's slot is busy: the step, the file on disk
// and the list of added files all stay, so the user can cancel again once the job is done.
TEST_F(WorkflowTest, DiscardIsRefusedWhileTheFileImportRuns) {
  for (HomeWorkflowStep step : {HomeWorkflowStep::Import, HomeWorkflowStep::Tweak}) {
    SCOPED_TRACE(static_cast<int>(step));
    testing::write_tui_image(images / "added.png", 1);
    app.workflow_step = step;
    app.workflow_kind = HomeWorkflowKind::Glyph;
    app.added_files = {"added.png"};
    // The variable has to stay alive through the key press, although it is not used again: its
    // destruction would end the imitated job.
    Sender<ImportOutcome> job = occupy(app.file_import_task);
    ASSERT_TRUE(press(key(Key::Esc)));
    EXPECT_EQ(app.status, "images are still loading");
    EXPECT_EQ(app.workflow_step, step);
    EXPECT_TRUE(fs::exists(images / "added.png"));
    EXPECT_EQ(app.added_files, (std::vector<std::string>{"added.png"}));
    app.file_import_task.receiver.reset();
  }
}

// ---- Tweak step ---------------------------------------------------------------------------

TEST_F(WorkflowTest, TweakStepControlsAndKeys) {
  struct Case {
    const char* what;
    HomeWorkflowKind kind;
    TweakControl focus;
    KeyEvent event;
    std::optional<std::string> status;
    // The focus after the key. It differs from focus when Left or Right moved it, or when the kind
    // has no such control: then the focus first becomes Continue and the key acts from there.
    TweakControl focus_after;
  };
  using enum HomeWorkflowKind;
  using enum TweakControl;
  // Example of a stale focus: the glyph workflow has no ExportTest, so Left first puts the focus
  // on Continue and then moves it to Threshold. For a grid, Frames becomes Continue, and Right
  // stays there because it is the grid's last control. Up and Down change a value where the
  // control has one and otherwise do nothing.
  const std::vector<Case> cases = {
      {"Enter on the toggle", Glyph, GrayToggle, key(Key::Enter),
       "grayscale disabled for imported GIF/video frames", GrayToggle},
      {"Up on the toggle", GridGlyph, GrayToggle, key(Key::Up),
       "grayscale disabled for imported GIF/video frames", GrayToggle},
      {"j on the toggle", AnimatedGlyph, GrayToggle, letter(U'j'),
       "grayscale disabled for imported GIF/video frames", GrayToggle},
      {"Up on the threshold", Glyph, Threshold, key(Key::Up),
       "preview threshold set to 129 (custom)", Threshold},
      {"k on the threshold", Glyph, Threshold, letter(U'k'),
       "preview threshold set to 129 (custom)", Threshold},
      {"Down on the threshold", GridGlyph, Threshold, key(Key::Down),
       "preview threshold set to 127 (custom)", Threshold},
      {"Up on Continue", Glyph, Continue, key(Key::Up), std::nullopt, Continue},
      {"Up on Export Test of a grid", GridGlyph, ExportTest, key(Key::Up), std::nullopt,
       ExportTest},
      {"Up on Gray Options", Glyph, GrayOptions, key(Key::Up), std::nullopt, GrayOptions},
      {"Left", Glyph, Threshold, key(Key::Left), std::nullopt, GrayOptions},
      {"h", Glyph, Threshold, letter(U'h'), std::nullopt, GrayOptions},
      {"Right", Glyph, Threshold, key(Key::Right), std::nullopt, Continue},
      {"l", AnimatedGlyph, Threshold, letter(U'l'), std::nullopt, Frames},
      {"Left stops at the first", Glyph, GrayToggle, key(Key::Left), std::nullopt, GrayToggle},
      {"Right stops at the last", Glyph, SkipAll, key(Key::Right), std::nullopt, SkipAll},
      {"Right stops at Continue of a grid", GridGlyph, Continue, key(Key::Right), std::nullopt,
       Continue},
      {"another key", Glyph, Threshold, letter(U'x'), std::nullopt, Threshold},
      {"a stale focus goes to Continue", Glyph, Frames, letter(U'x'), std::nullopt, Continue},
      {"then moves from there", Glyph, ExportTest, key(Key::Left), std::nullopt, Threshold},
      {"a stale focus of a grid", GridGlyph, Back, key(Key::Up), std::nullopt, Continue},
      {"Frames are no grid control", GridGlyph, Frames, key(Key::Right), std::nullopt, Continue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tweak(c.kind, c.focus);
    // Set again for each case, since the toggle cases switch it off and expect the message for
    // "disabled" every time.
    app.tweak_grayscale = true;
    app.status.reset();
    ASSERT_TRUE(press(c.event));
    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.tweak_focus, c.focus_after);
    EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);
  }
}

TEST_F(WorkflowTest, ThresholdSaturatesAndNamesTheDefault) {
  struct Case {
    uint8_t before;
    Key code;
    uint8_t after;
    const char* status;
  };
  // The value stops at both ends of the 8-bit range; 255 + 1 would wrap to 0. The word in brackets
  // depends on the result alone: 127 going up and 129 going down both reach the project's 128 and
  // are called "default".
  const Case cases[] = {
      {255, Key::Up, 255, "preview threshold set to 255 (custom)"},
      {0, Key::Down, 0, "preview threshold set to 0 (custom)"},
      {127, Key::Up, 128, "preview threshold set to 128 (default)"},
      {129, Key::Down, 128, "preview threshold set to 128 (default)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    tweak(HomeWorkflowKind::Glyph, TweakControl::Threshold);
    app.tweak_threshold = c.before;
    ASSERT_TRUE(press(key(c.code)));
    EXPECT_EQ(app.tweak_threshold, c.after);
    EXPECT_EQ(app.status, c.status);
  }
}

TEST_F(WorkflowTest, TheFramePreviewWrapsBothWays) {
  struct Case {
    std::size_t frames;
    std::size_t before;
    Key code;
    std::size_t after;
    const char* status;
  };
  // With three frames, Up from position 2 gives 0 and Down from 0 gives 2. A position of 7 with
  // three frames leads to 2, shown as "3/3", because the message counts from one. With no frames
  // nothing can be taken modulo the count, so the position stays and the status asks for an
  // import.
  const Case cases[] = {
      {3, 2, Key::Up, 0, "preview frame 1/3"},
      {3, 0, Key::Down, 2, "preview frame 3/3"},
      {3, 1, Key::Up, 2, "preview frame 3/3"},
      {3, 7, Key::Up, 2, "preview frame 3/3"},  // a position past the end counts modulo
      {1, 0, Key::Down, 0, "preview frame 1/1"},
      {0, 4, Key::Up, 4, "import at least one animation frame first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    tweak(HomeWorkflowKind::AnimatedGridGlyph, TweakControl::Frames);
    // Only the number of frames matters here, so all of them have the same name and no such file
    // has to exist.
    app.animation_frames.assign(c.frames, "f.png");
    app.preview_frame = c.before;
    ASSERT_TRUE(press(key(c.code)));
    EXPECT_EQ(app.preview_frame, c.after);
    EXPECT_EQ(app.status, c.status);
  }
}

TEST_F(WorkflowTest, TheExportCountStaysWithinOneAndOneHundredTwenty) {
  struct Case {
    uint16_t before;
    Key code;
    uint16_t after;
  };
  // Down from 1 and Up from 120 keep the value, and the status still names it as if it had been
  // set.
  const Case cases[] = {{1, Key::Down, 1},
                        {2, Key::Down, 1},
                        {119, Key::Up, 120},
                        {120, Key::Up, 120},
                        {5, Key::Up, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    tweak(HomeWorkflowKind::AnimatedGlyph, TweakControl::ExportTest);
    app.export_count = c.before;
    ASSERT_TRUE(press(key(c.code)));
    EXPECT_EQ(app.export_count, c.after);
    EXPECT_EQ(app.status, "test-image export frame count set to " + std::to_string(c.after));
  }
}

TEST_F(WorkflowTest, KeysWaitWhileTheAnimationIsCreated) {
  tweak(HomeWorkflowKind::Glyph, TweakControl::Threshold);
  app.status.reset();
  Sender<CreateAnimationOutcome> job = occupy(app.create_animation_task);
  // Moves, changes, Enter and Esc are all swallowed while the animation is being made. Unlike the
  // wait for an import, this leaves no message, hence the status of nullopt.
  for (const KeyEvent& event : {key(Key::Up), key(Key::Esc), key(Key::Left), key(Key::Enter)}) {
    ASSERT_TRUE(press(event));
  }
  EXPECT_EQ(app.tweak_threshold, 128);
  EXPECT_EQ(app.tweak_focus, TweakControl::Threshold);
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);
  EXPECT_EQ(app.status, std::nullopt);
}

// ---- Grayscale editor ----------------------------------------------------------------------

TEST_F(WorkflowTest, GrayOptionsOpensTheEditorOnTheCurrentValues) {
  tweak(HomeWorkflowKind::Glyph, TweakControl::GrayOptions);
  app.tweak_brightness = -3;
  app.tweak_contrast = 12;
  app.tweak_gamma_percent = 80;
  ASSERT_TRUE(press(key(Key::Enter)));
  // Knob 0 is brightness, so the editor opens on the first of its three knobs.
  EXPECT_EQ(app.grayscale_knob, 0);
  // The same values go into two places: the undo copy is what a cancel restores, and the scratch
  // copy is what the arrow keys change.
  EXPECT_EQ(app.grayscale_undo, (AnimationGrayscaleOptions{-3, 12, 80}));
  EXPECT_EQ(app.grayscale_scratch, (AnimationGrayscaleOptions{-3, 12, 80}));
  EXPECT_EQ(app.status,
            "editing grayscale options: ←/→ choose knob, ↑/↓ change, Enter apply, q/Esc cancel");
}

TEST_F(WorkflowTest, TheEditorStepsEachKnob) {
  struct Case {
    const char* what;
    // 0 is brightness, 1 contrast and 2 gamma in percent. Left and Right move between them and
    // stop at both ends.
    uint8_t knob;
    AnimationGrayscaleOptions before;
    KeyEvent event;
    AnimationGrayscaleOptions after;
    uint8_t knob_after;
  };
  // A step is added first and the sum is then limited: brightness and contrast go by 1 within -80
  // to 80, gamma by 5 within 50 to 200. Gamma 44 up gives 49 and so 50, 197 up gives 202 and so
  // 200, while 194 up gives 199, as values are not rounded to multiples of 5. The inputs 32767 and
  // -32768 are the ends of a 16-bit range, where a plain step could overflow; they too come back
  // to the limit.
  const std::vector<Case> cases = {
      {"brightness up", 0, {0, 0, 100}, key(Key::Up), {1, 0, 100}, 0},
      {"brightness down with j", 0, {0, 0, 100}, letter(U'j'), {-1, 0, 100}, 0},
      {"brightness stops at 80", 0, {80, 0, 100}, key(Key::Up), {80, 0, 100}, 0},
      {"brightness stops at -80", 0, {-80, 0, 100}, key(Key::Down), {-80, 0, 100}, 0},
      {"brightness far out comes back in", 0, {32767, 0, 100}, key(Key::Up), {80, 0, 100}, 0},
      {"contrast up with k", 1, {0, 0, 100}, letter(U'k'), {0, 1, 100}, 1},
      {"contrast stops at -80", 1, {0, -80, 100}, key(Key::Down), {0, -80, 100}, 1},
      {"contrast from the bottom", 1, {0, -32768, 100}, key(Key::Down), {0, -80, 100}, 1},
      {"gamma 45 up", 2, {0, 0, 45}, key(Key::Up), {0, 0, 50}, 2},
      {"gamma 44 up", 2, {0, 0, 44}, key(Key::Up), {0, 0, 50}, 2},
      {"gamma 100 up", 2, {0, 0, 100}, key(Key::Up), {0, 0, 105}, 2},
      {"gamma 194 up", 2, {0, 0, 194}, key(Key::Up), {0, 0, 199}, 2},
      {"gamma 197 up", 2, {0, 0, 197}, key(Key::Up), {0, 0, 200}, 2},
      {"gamma 200 up", 2, {0, 0, 200}, key(Key::Up), {0, 0, 200}, 2},
      {"gamma 54 down", 2, {0, 0, 54}, key(Key::Down), {0, 0, 50}, 2},
      {"gamma 55 down", 2, {0, 0, 55}, key(Key::Down), {0, 0, 50}, 2},
      {"gamma 100 down", 2, {0, 0, 100}, key(Key::Down), {0, 0, 95}, 2},
      {"gamma 300 down", 2, {0, 0, 300}, key(Key::Down), {0, 0, 200}, 2},
      {"left", 2, {0, 0, 100}, key(Key::Left), {0, 0, 100}, 1},
      {"h stops at brightness", 0, {0, 0, 100}, letter(U'h'), {0, 0, 100}, 0},
      {"right", 0, {0, 0, 100}, key(Key::Right), {0, 0, 100}, 1},
      {"l stops at gamma", 2, {0, 0, 100}, letter(U'l'), {0, 0, 100}, 2},
      {"another key", 1, {0, 0, 100}, letter(U'x'), {0, 0, 100}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tweak(HomeWorkflowKind::AnimatedGlyph, TweakControl::GrayOptions);
    // A knob from 0 to 2 means that the editor is open, so the keys go to it and not to the tweak
    // step's controls.
    app.grayscale_knob = c.knob;
    app.grayscale_scratch = c.before;
    app.status.reset();
    ASSERT_TRUE(press(c.event));
    EXPECT_EQ(app.grayscale_scratch, c.after);
    EXPECT_EQ(app.grayscale_knob, c.knob_after);
    EXPECT_EQ(app.status, std::nullopt);
    // The tweak values change only when the edit is applied.
    EXPECT_EQ(app.tweak_gamma_percent, 100);
  }
}

TEST_F(WorkflowTest, TheEditorAppliesOrRestores) {
  struct Case {
    KeyEvent event;
    AnimationGrayscaleOptions applied;
    const char* status;
  };
  const Case cases[] = {
      {key(Key::Enter), {5, -6, 150}, "grayscale options updated"},
      {key(Key::Esc), {1, 2, 60}, "grayscale options edit canceled"},
      {letter(U'q'), {1, 2, 60}, "grayscale options edit canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    tweak(HomeWorkflowKind::Glyph, TweakControl::GrayOptions);
    // The tweak values, the undo copy and the scratch copy all differ, so the result shows which
    // one was used. A cancel writes the undo copy back; it does not merely leave the 9, 9 and 90
    // alone.
    app.tweak_brightness = 9;
    app.tweak_contrast = 9;
    app.tweak_gamma_percent = 90;
    app.grayscale_knob = 1;
    app.grayscale_undo = {1, 2, 60};
    app.grayscale_scratch = {5, -6, 150};
    ASSERT_TRUE(press(c.event));
    EXPECT_EQ((AnimationGrayscaleOptions{app.tweak_brightness, app.tweak_contrast,
                                         app.tweak_gamma_percent}),
              c.applied);
    // Closes the editor, so the next key goes to the tweak step again.
    EXPECT_EQ(app.grayscale_knob, 3);
    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);  // Esc closed only the editor
  }
}

// ---- Stepping through the glyph workflow's sources ------------------------------------------

TEST_F(WorkflowTest, NextSavesTheThresholdAndMovesOn) {
  glyph_tweak({"a.png", "b.png", "c.png"});
  // Belongs to a.png, the source on show. Next has to save it before it moves on, because the step
  // then loads b.png's threshold into the same field.
  app.tweak_threshold = 140;
  ASSERT_TRUE(press(key(Key::Enter)));
  EXPECT_EQ(app.preview_index, 1u);
  EXPECT_EQ(app.tweak_threshold, 90);  // b.png's own override
  EXPECT_EQ(app.status, "next preview (2/3)");
  EXPECT_EQ(stored_overrides(manifest),
            (std::map<std::string, uint8_t>{{"a.png", 140}, {"b.png", 90}}));
  // Memory and file have to agree after each save, since the next preview takes its threshold from
  // app.config.
  EXPECT_EQ(app.config.threshold_overrides, stored_overrides(manifest));
}

TEST_F(WorkflowTest, BackReturnsToTheStoredThreshold) {
  glyph_tweak({"a.png", "b.png", "c.png"}, 2);
  app.tweak_focus = TweakControl::Back;
  // Never saved: Back drops it and loads the stored value of the source it goes to.
  app.tweak_threshold = 10;
  ASSERT_TRUE(press(key(Key::Enter)));
  EXPECT_EQ(app.preview_index, 1u);
  EXPECT_EQ(app.tweak_threshold, 90);
  EXPECT_EQ(app.status, "previous preview (2/3)");
  // The focus stays on Back after a step, so Enter can be pressed again without moving it.
  ASSERT_TRUE(press(key(Key::Enter)));
  EXPECT_EQ(app.preview_index, 0u);
  EXPECT_EQ(app.tweak_threshold, 128);  // no override: the project threshold
  EXPECT_EQ(app.status, "previous preview (1/3)");
  ASSERT_TRUE(press(key(Key::Enter)));
  EXPECT_EQ(app.preview_index, 0u);
  EXPECT_EQ(app.status, "already at first preview");
  // Back saves nothing.
  EXPECT_EQ(stored_overrides(manifest), (std::map<std::string, uint8_t>{{"b.png", 90}}));
}

TEST_F(WorkflowTest, AFailedSkipAllKeepsTheChosenThreshold) {
  // A folder where the manifest's lock file belongs: every manifest write fails.
  fs::remove(project / ".tallowick-manifest.lock");
  // create_directories cannot make a folder where a file has the same name, so a lock file left by
  // an earlier write has to be removed first.
  fs::create_directories(project / ".tallowick-manifest.lock");
  glyph_tweak({"a.png", "b.png", "c.png"}, 1);
  app.tweak_focus = TweakControl::SkipAll;
  app.tweak_threshold = 200;
  Status result = press(key(Key::Enter));
  ASSERT_FALSE(result);
  // Skipping starts at the source on show, position 1, so the error names b.png; a.png lies before
  // it and is not touched.
  EXPECT_EQ(result.error().message(), "failed to save threshold for b.png");
  EXPECT_EQ(app.tweak_threshold, 200);
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);
  EXPECT_EQ(app.preview_index, 1u);
  // b.png keeps its override in memory because the write that would have removed it failed.
  EXPECT_EQ(app.config.threshold_overrides, (std::map<std::string, uint8_t>{{"b.png", 90}}));
}

TEST_F(WorkflowTest, StepsWaitForTheFileImport) {
  glyph_tweak({"a.png", "b.png"});
  Sender<ImportOutcome> job = occupy(app.file_import_task);
  ASSERT_TRUE(press(key(Key::Enter)));
  EXPECT_EQ(app.status, "images are still loading");
  EXPECT_EQ(app.preview_index, 0u);
  // Nothing was saved for a.png: the fixture's entry for b.png is still the only one.
  EXPECT_TRUE(stored_overrides(manifest).size() == 1);
}

// ---- The end of the tweak step for each kind -------------------------------------------------

TEST_F(WorkflowTest, AKeyAfterACancelledPopUpReturnsToTheTweakStep) {
  struct Case {
    const char* what;
    HomeWorkflowStep step;
    // While the animation pop-up is open, the workflow holds the number of the animation type in
    // its kind field: 0 for Standard and 1 for Grid. Coming back has to turn it into the matching
    // animated kind again. The grid step returns to GridGlyph whatever number is held, here 3.
    uint8_t held_kind;
    AnimationSetupState setup;
    HomeWorkflowKind back_to;
  };
  const std::vector<Case> cases = {
      {"grid pop-up gone", HomeWorkflowStep::GridConfiguration, 3, {}, HomeWorkflowKind::GridGlyph},
      {"standard animation pop-up gone",
       HomeWorkflowStep::AnimationConfiguration,
       0,
       {},
       HomeWorkflowKind::AnimatedGlyph},
      {"grid animation pop-up in another state", HomeWorkflowStep::AnimationConfiguration, 1,
       AnimationSetupState{AnimationSetupState::ChoosingType{}},
       HomeWorkflowKind::AnimatedGridGlyph},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.workflow_step = c.step;
    app.workflow_kind = static_cast<HomeWorkflowKind>(c.held_kind);
    // With no grid draft and no setup in the Configure state there is no pop-up left to take the
    // key, which is the situation these cases are about.
    app.grid_config.reset();
    app.animation_setup = c.setup;
    app.tweak_threshold = 128;
    // On this control Up would raise the threshold to 129 if the tweak step also handled the key;
    // the 128 checked below shows that the key was spent on going back.
    app.tweak_focus = TweakControl::Threshold;
    ASSERT_TRUE(press(key(Key::Up)));
    EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);
    EXPECT_EQ(app.workflow_kind, c.back_to);
    EXPECT_EQ(app.tweak_threshold, 128);  // the key did nothing else
  }
}

TEST_F(WorkflowTest, CancellingTheAnimationPopUpGoesBackToTheFramesItWasGiven) {
  // '3' opens the animated glyph workflow; its media import brought two frames.
  auto dispatch = [&](const KeyEvent& event) { return handle_key_event(app, event); };
  // Draws a view into a buffer of its own and returns the text. The view is changed for the
  // drawing only and then put back, so looking at another page does not disturb the key presses
  // that follow.
  auto screen = [&](View view) {
    const View was = app.view;
    app.view = view;
    term::Buffer buffer(term::Rect{0, 0, 120, 45});
    term::Frame frame(buffer);
    draw_frame(frame, app);
    app.view = was;
    return testing::screen_dump(buffer);
  };
  ASSERT_TRUE(dispatch(letter(U'3')));
  ASSERT_EQ(app.workflow_kind, HomeWorkflowKind::AnimatedGlyph);
  // The import is not run: the frames are written by hand and the outcome of a media import is put
  // together to match them.
  const std::vector<std::string> frames = {"walk_0001.png", "walk_0002.png"};
  for (const std::string& name : frames) testing::write_tui_image(images / name, 1);
  MediaImportOutcome::Imported imported;
  imported.resolved_paths = frames;
  imported.added_paths = frames;
  imported.added = 2;
  imported.images_dir = images;
  // Has to come after the pictures are written, because it records what lies on disk now. The
  // discard at the end compares the files with it before deleting them.
  imported.placed = testing::placed_now(manifest, images, frames);
  apply_media_import_outcome(app, MediaImportOutcome{imported}, clock().now_monotonic());
  ASSERT_TRUE(dispatch(key(Key::Enter)));
  ASSERT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);

  // Continue opens the configuration; the Glyphs list no longer picks frames.
  ASSERT_TRUE(dispatch(key(Key::Enter)));
  ASSERT_EQ(app.workflow_step, HomeWorkflowStep::AnimationConfiguration);
  // With the pop-up open the frames are settled, so the Glyphs page must leave its selection mode;
  // the cancel further down switches it on again.
  EXPECT_FALSE(app.selecting_frames);
  EXPECT_EQ(screen(View::Glyphs).find("select frames"), std::string::npos) << screen(View::Glyphs);

  // Esc cancels the pop-up only: the tweak step shows the same frames.
  ASSERT_TRUE(dispatch(key(Key::Esc)));
  EXPECT_EQ(app.status, "animation configuration canceled");
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);
  EXPECT_EQ(app.workflow_kind, HomeWorkflowKind::AnimatedGlyph);
  EXPECT_EQ(app.animation_frames, frames);
  // The list of added files survives the cancelled pop-up. Without it, the later Esc on the
  // workflow would leave both pictures in the project.
  EXPECT_EQ(app.added_files, frames);
  EXPECT_TRUE(app.selecting_frames);
  EXPECT_TRUE(
      std::holds_alternative<AnimationSetupState::ImportingFrames>(app.animation_setup.state));
  for (const std::string& name : frames) EXPECT_TRUE(fs::is_regular_file(images / name)) << name;
  const std::string home_screen = screen(View::Welcome);
  // Checks the drawn page as well as the fields: the step has to find the frames again and not ask
  // for an import.
  EXPECT_NE(home_screen.find(" Frames: 1/2 "), std::string::npos) << home_screen;
  EXPECT_EQ(home_screen.find("[Import at least one source first]"), std::string::npos)
      << home_screen;

  // The configuration opens again with both frames.
  ASSERT_TRUE(dispatch(key(Key::Enter)));
  const auto* configure = std::get_if<AnimationSetupState::Configure>(&app.animation_setup.state);
  ASSERT_NE(configure, nullptr);
  EXPECT_EQ(configure->setup.frames, frames);

  // Esc on the pop-up, then Esc on the workflow, discards the frames.
  ASSERT_TRUE(dispatch(key(Key::Esc)));
  ASSERT_TRUE(dispatch(key(Key::Esc)));
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
  EXPECT_EQ(app.status, "home creation workflow canceled");
  for (const std::string& name : frames) EXPECT_FALSE(fs::exists(images / name)) << name;
  EXPECT_TRUE(app.animation_frames.empty());
}

// ---- Steps that end in the pop-ups' own operations ---------------------------------------

TEST_F(WorkflowTest, DiscardDeletesTheAddedFilesAndEndsTheWorkflow) {
  const KeyEvent keys[] = {key(Key::Esc), letter(U'q')};
  for (const KeyEvent& event : keys) {
    for (HomeWorkflowStep step : {HomeWorkflowStep::Import, HomeWorkflowStep::Tweak}) {
      SCOPED_TRACE(static_cast<int>(step));
      // Written again on each pass, since the cancel of the pass before deleted it.
      testing::write_tui_image(images / "added.png", 1);
      app.workflow_step = step;
      app.workflow_kind = HomeWorkflowKind::Glyph;
      app.tweak_focus = TweakControl::Threshold;
      app.added_files = {"added.png"};
      // Recorded after the file is written. The name in added_files is not enough for the
      // deletion: the cancel also checks that the file is still the one that was placed.
      app.placed_files = testing::placed_now(manifest, images, app.added_files);
      app.imported_sources = {"added.png"};
      ASSERT_TRUE(press(event));
      EXPECT_FALSE(fs::exists(images / "added.png"));
      EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
      EXPECT_TRUE(app.added_files.empty());
      EXPECT_EQ(app.status, "home creation workflow canceled");
    }
  }
}

TEST_F(WorkflowTest, TheLastSourceFinishesOnTheGlyphsPage) {
  glyph_tweak({"a.png", "c.png"}, 1);
  // Position 1 is the last of the two sources, so Enter saves 100 for c.png and ends the workflow.
  // b.png is not among the sources and keeps its 90.
  app.tweak_threshold = 100;
  ASSERT_TRUE(press(key(Key::Enter)));
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
  EXPECT_EQ(app.view, View::Glyphs);
  EXPECT_EQ(stored_overrides(manifest),
            (std::map<std::string, uint8_t>{{"b.png", 90}, {"c.png", 100}}));
  // The entries of the Glyphs page have to show the new threshold at once, without a reload by the
  // user.
  for (const GlyphEntry& entry : app.glyph_entries) {
    if (entry.source_key == "c.png") {
      EXPECT_EQ(entry.threshold, 100);
      EXPECT_TRUE(entry.has_threshold_override);
    }
  }
}

TEST_F(WorkflowTest, FinishWithoutReviewedSourcesSavesEveryImportedSource) {
  glyph_tweak({});
  // The helper was given no sources, so the review list is empty; the imports set here are what
  // finishing falls back on, and both get the threshold 77.
  app.imported_sources = {"c.png", "a.png"};
  app.tweak_threshold = 77;
  ASSERT_TRUE(step_preview(app, HomeWorkflowKind::Glyph));
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
  EXPECT_EQ(stored_overrides(manifest),
            (std::map<std::string, uint8_t>{{"a.png", 77}, {"b.png", 90}, {"c.png", 77}}));
}

TEST_F(WorkflowTest, SkipAllRemovesTheRemainingOverridesAndFinishes) {
  // Written to disk alone, so app.config does not know this entry when the key is pressed; it
  // still has to be gone afterwards.
  ASSERT_TRUE(write_manifest_override("c.png", 33));
  glyph_tweak({"a.png", "b.png", "c.png"}, 1);
  app.tweak_focus = TweakControl::SkipAll;
  // A value chosen but not saved. Skipping gives the remaining sources, b.png and c.png, the
  // project's threshold, which means removing their overrides and not storing 200 or 128.
  app.tweak_threshold = 200;
  ASSERT_TRUE(press(key(Key::Enter)));
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
  EXPECT_EQ(app.view, View::Glyphs);
  EXPECT_EQ(app.status, "skipped remaining previews with default settings");
  EXPECT_TRUE(stored_overrides(manifest).empty());
}

TEST_F(WorkflowTest, SkipAllPastTheEndStillFinishes) {
  // Position 1 in a list of one source is past its end, so no source remains to be reset. b.png's
  // override stays, because the workflow does not contain that picture.
  glyph_tweak({"a.png"}, 1);
  app.tweak_focus = TweakControl::SkipAll;
  ASSERT_TRUE(press(key(Key::Enter)));
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
  EXPECT_EQ(app.status, "skipped remaining previews with default settings");
  EXPECT_EQ(stored_overrides(manifest), (std::map<std::string, uint8_t>{{"b.png", 90}}));
}

TEST_F(WorkflowTest, ApplyTweakStepForEachKind) {
  struct Case {
    const char* what;
    HomeWorkflowKind kind;
    bool with_sources;
    bool media_busy;
    HomeWorkflowStep step;
    // Differs from kind for the animations that move on: the field then holds the number of the
    // animation type, 0 for Standard and 1 for Grid, and not a workflow kind.
    HomeWorkflowKind kind_after;
    const char* status;
  };
  using enum HomeWorkflowKind;
  const std::vector<Case> cases = {
      {"grid without its image", GridGlyph, false, false, HomeWorkflowStep::Tweak, GridGlyph,
       "create grid: drop exactly one image in the popup, then press Enter"},
      {"grid", GridGlyph, true, false, HomeWorkflowStep::GridConfiguration, GridGlyph,
       "configure grid in popup: rows, cols, bleed, then Create Grid"},
      {"animation while frames load", AnimatedGlyph, true, true, HomeWorkflowStep::Tweak,
       AnimatedGlyph, "animation frames are still loading"},
      {"animation without frames", AnimatedGridGlyph, false, false, HomeWorkflowStep::Tweak,
       AnimatedGridGlyph, "drop at least one frame media file in the popup, then press Enter"},
      {"standard animation", AnimatedGlyph, true, false, HomeWorkflowStep::AnimationConfiguration,
       static_cast<HomeWorkflowKind>(0), "configure animated glyph in popup, then Create"},
      {"grid animation", AnimatedGridGlyph, true, false, HomeWorkflowStep::AnimationConfiguration,
       static_cast<HomeWorkflowKind>(1), "configure animated grid glyph in popup, then Create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<TuiApp> loaded = load_app_state(home.work(), manifest, {});
    ASSERT_TRUE(loaded);
    // A freshly loaded app for each case, so no pop-up or changed kind is left over from the case
    // before.
    app = std::move(*loaded);
    tweak(c.kind, TweakControl::Continue);
    app.workflow_error = "old";
    app.tweak_threshold = 150;
    if (c.with_sources) {
      // Both fields are filled whatever the kind; a grid workflow reads the first and an animation
      // the second, which the thresholds expected below confirm.
      app.grid_source = "a.png";
      app.animation_frames = {"c.png", "a.png"};
    }
    std::optional<Sender<MediaImportOutcome>> media;
    if (c.media_busy) media.emplace(occupy(app.media_import_task));
    ASSERT_TRUE(press(key(Key::Enter)));
    EXPECT_EQ(app.workflow_step, c.step);
    EXPECT_EQ(app.workflow_kind, c.kind_after);
    EXPECT_EQ(app.status, c.status);
    const bool moved_on = c.step != HomeWorkflowStep::Tweak;
    // The old error is cleared just where the grid step moves on. A refused step has an error to
    // show, and the animation cases still have one after they move on.
    EXPECT_EQ(app.workflow_error.has_value(), !moved_on || c.kind != GridGlyph);
    std::map<std::string, uint8_t> expected{{"b.png", 90}};
    // Moving on saves the 150 for the workflow's own sources: a.png for a grid, c.png and a.png
    // for an animation. A refused step writes nothing, and b.png keeps its 90 throughout.
    if (moved_on) {
      expected["a.png"] = 150;
      if (c.kind != GridGlyph) expected["c.png"] = 150;
    }
    EXPECT_EQ(stored_overrides(manifest), expected);
    if (c.step == HomeWorkflowStep::GridConfiguration) {
      // The draft a new grid starts with: the imported picture, 2 rows and 2 columns, weak bleed
      // for the first level and none for the second, with the rows selected.
      EXPECT_EQ(app.grid_config, (GridConfigDraft{"a.png", 2, 2, BleedLevel::Weak, BleedLevel::Off,
                                                  GridKnob::Rows}));
    }
    if (c.step == HomeWorkflowStep::AnimationConfiguration) {
      const auto* configure =
          std::get_if<AnimationSetupState::Configure>(&app.animation_setup.state);
      ASSERT_NE(configure, nullptr);
      EXPECT_EQ(configure->setup.animation_type,
                c.kind == AnimatedGridGlyph ? AnimationType::Grid : AnimationType::Standard);
    }
    // Put the manifest back for the next case.
    Result<Manifest> stored = load_manifest(manifest);
    ASSERT_TRUE(stored);
    stored->threshold_overrides = {{"b.png", 90}};
    ASSERT_TRUE(save_manifest(manifest, *stored));
    app.media_import_task.receiver.reset();
  }
}

TEST_F(WorkflowTest, ThePopUpStepsHandTheKeyToTheirPopUps) {
  app.workflow_step = HomeWorkflowStep::GridConfiguration;
  app.workflow_kind = HomeWorkflowKind::GridGlyph;
  app.grid_config =
      GridConfigDraft{"a.png", 2, 2, BleedLevel::Weak, BleedLevel::Off, GridKnob::Rows};
  ASSERT_TRUE(press(key(Key::Up)));
  // The pop-up took the key and raised the selected value from 2 to 3.
  EXPECT_EQ(app.grid_config->rows, 3u);
  ASSERT_TRUE(press(key(Key::Esc)));
  EXPECT_EQ(app.grid_config, std::nullopt);
  // Esc removes the grid draft and leaves the step as it is; the next key then leads back to the
  // tweak step. The animation pop-up below returns there with the Esc itself.
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::GridConfiguration);

  app.workflow_step = HomeWorkflowStep::AnimationConfiguration;
  // The number of the Grid animation type, in the form the workflow holds while this pop-up is
  // open; it is what brings back AnimatedGridGlyph at the end.
  app.workflow_kind = static_cast<HomeWorkflowKind>(1);
  AnimationSetup setup;
  setup.frames = {"a.png"};
  setup.name = "a_anim";
  setup.animation_type = AnimationType::Grid;
  app.animation_setup.state = AnimationSetupState::Configure{setup};
  ASSERT_TRUE(press(key(Key::Up)));
  const auto* configure = std::get_if<AnimationSetupState::Configure>(&app.animation_setup.state);
  ASSERT_NE(configure, nullptr);
  EXPECT_EQ(configure->setup.fps, 9);
  ASSERT_TRUE(press(key(Key::Esc)));
  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);
  EXPECT_EQ(app.workflow_kind, HomeWorkflowKind::AnimatedGridGlyph);
}

// ---- Saving thresholds ---------------------------------------------------------------------

TEST_F(WorkflowTest, SavingStopsAtTheFirstFailureWithMemoryMatchingTheDisk) {
  // The byte 0xFF never occurs in UTF-8, and TOML text has to be UTF-8, so this key cannot be
  // saved. It sorts after "a.png" and before "c.png", which puts the failure in the middle.
  const std::string bad = "b\xff.png";
  GlyphEntry a;
  a.source_key = "a.png";
  a.threshold = 128;
  GlyphEntry c;
  c.source_key = "c.png";
  c.threshold = 128;
  app.glyph_entries = {a, c};
  app.tweak_threshold = 60;
  // Out of order and with a.png twice: the keys are handled in ascending order, so the order of
  // the list does not decide what is written before the failure.
  Status result = save_tweak_threshold(app, {"c.png", bad, "a.png", "a.png"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "failed to save threshold for " + bad);
  // The message names the key, and the reason why the save failed is kept as a cause.
  EXPECT_FALSE(result.error().causes().empty());
  // Ascending order: a.png was written, the bad key failed, c.png was not tried.
  const std::map<std::string, uint8_t> on_disk{{"a.png", 60}, {"b.png", 90}};
  EXPECT_EQ(stored_overrides(manifest), on_disk);
  EXPECT_EQ(app.config.threshold_overrides, on_disk);
  // The entry changes together with its own save, so a.png shows 60 while c.png, which was never
  // reached, keeps its 128.
  EXPECT_EQ(app.glyph_entries[0].threshold, 60);
  EXPECT_TRUE(app.glyph_entries[0].has_threshold_override);
  EXPECT_EQ(app.glyph_entries[1].threshold, 128);
  EXPECT_FALSE(app.glyph_entries[1].has_threshold_override);
}

TEST_F(WorkflowTest, SavingTheProjectThresholdRemovesOverrides) {
  GlyphEntry b;
  b.source_key = "b.png";
  b.threshold = 90;
  b.has_threshold_override = true;
  app.glyph_entries = {b};
  // Equal to the project's threshold, so no entry with 128 is stored: the old 90 is removed from
  // the file, the config and the glyph entry.
  app.tweak_threshold = 128;
  ASSERT_TRUE(save_tweak_threshold(app, {"b.png"}));
  EXPECT_TRUE(stored_overrides(manifest).empty());
  EXPECT_TRUE(app.config.threshold_overrides.empty());
  EXPECT_EQ(app.glyph_entries[0].threshold, 128);
  EXPECT_FALSE(app.glyph_entries[0].has_threshold_override);
}

TEST_F(WorkflowTest, SavingWithoutAProjectDoesNothing) {
  TuiApp state;
  // A path is set here but active_manifest is not, and that is what counts as having no project.
  // The call succeeds and the file keeps its single entry.
  state.manifest_path = manifest;
  state.tweak_threshold = 3;
  ASSERT_TRUE(save_tweak_threshold(state, {"a.png"}));
  EXPECT_EQ(stored_overrides(manifest), (std::map<std::string, uint8_t>{{"b.png", 90}}));
}

// ---- Review list and focus ----------------------------------------------------------------------

TEST(ImportSelection, KeepsTheFirstOfEachKeyAndClampsThePosition) {
  struct Case {
    std::vector<std::string> imported;
    std::size_t index;
    std::vector<std::string> reviewed;
    std::size_t index_after;
  };
  // The position is limited to the size of the new list, so it may be one past the last source:
  // "b", "b" becomes one key, and position 5 becomes 1. For an empty list it becomes 0.
  const Case cases[] = {
      {{"b", "a", "b", "c", "a"}, 1, {"b", "a", "c"}, 1},
      {{"b", "b"}, 5, {"b"}, 1},
      {{"a", "b"}, 2, {"a", "b"}, 2},
      {{}, 3, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imported.size());
    TuiApp app;
    app.imported_sources = c.imported;
    // The old review list must be replaced and not added to.
    app.reviewed_sources = {"stale"};
    app.preview_index = c.index;
    rebuild_import_selection(app);
    EXPECT_EQ(app.reviewed_sources, c.reviewed);
    EXPECT_EQ(app.preview_index, c.index_after);
  }
}

TEST(ImportSelection, TheCurrentOverrideBecomesTheTweakThreshold) {
  TuiApp app;
  app.config.threshold = 100;
  app.config.threshold_overrides = {{"b", 30}};
  app.reviewed_sources = {"a", "b"};
  app.tweak_threshold = 7;
  app.preview_index = 1;
  current_image_override(app);
  EXPECT_EQ(app.tweak_threshold, 30);
  app.preview_index = 0;
  current_image_override(app);
  EXPECT_EQ(app.tweak_threshold, 100);
  // Position 2 is past the end of the two sources, so there is nothing to look up and the 7 stays.
  // The calls above replace it with b's override of 30 and, for a, which has none, with the
  // project's 100.
  app.tweak_threshold = 7;
  app.preview_index = 2;
  current_image_override(app);
  EXPECT_EQ(app.tweak_threshold, 7);
}

TEST(TweakFocus, MovesAlongTheKindsControls) {
  struct Case {
    HomeWorkflowKind kind;
    TweakControl from;
    int direction;
    TweakControl to;
  };
  using enum TweakControl;
  // The same step to the right from Threshold leads to Continue, ExportTest or Frames, as each
  // kind has its own row of controls. A control missing from the row counts as Continue: SkipAll
  // in a grid becomes Continue, which is the last one, so the focus stays there.
  const Case cases[] = {
      {HomeWorkflowKind::Glyph, Continue, +1, Back},
      {HomeWorkflowKind::Glyph, Threshold, +1, Continue},
      {HomeWorkflowKind::GridGlyph, Threshold, +1, ExportTest},
      {HomeWorkflowKind::AnimatedGlyph, Threshold, +1, Frames},
      {HomeWorkflowKind::AnimatedGlyph, Continue, +1, Continue},
      {HomeWorkflowKind::AnimatedGlyph, GrayToggle, -1, GrayToggle},
      {HomeWorkflowKind::Glyph, ExportTest, -1, Threshold},  // absent: from Continue
      {HomeWorkflowKind::GridGlyph, SkipAll, +1, Continue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.from));
    TuiApp app;
    app.tweak_focus = c.from;
    step_tweak_focus(app, c.kind, c.direction);
    EXPECT_EQ(app.tweak_focus, c.to);
  }
}

}  // namespace
}  // namespace tallowick
