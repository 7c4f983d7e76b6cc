/*
 * Presses keys in the pop-up that configures a new animation and checks what they leave in the
 * app. The tests share one path: configuring stores a setup in a fresh app, run_keys hands the
 * stored setup and each key to the handler, and the test then looks at the app. For the creation
 * job, one test fills the task slot itself to see keys ignored, and another swaps in its own job
 * function, presses Enter and polls until the answer is applied.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "support/eventually.h"
#include "support/result_matchers.h"
#include "tui/glyphs/config_keys.h"
#include "tui/jobs/slots.h"
#include "tui/jobs/workers.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using term::char_press;
using term::Key;
using term::key_press;
using term::KeyCode;
using term::KeyEvent;

constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

KeyEvent press(Key key) { return key_press(KeyCode::of(key)); }

// The defaults let a case spell out its arguments only up to the last one it needs. The two bleeds
// default to different levels, so a mix-up of horizontal and vertical shows in the comparison.
AnimationSetup setup_of(AnimationType type, AnimationKnob field, uint8_t fps = 8, uint32_t rows = 2,
                        uint32_t cols = 2, BleedLevel horizontal = BleedLevel::Weak,
                        BleedLevel vertical = BleedLevel::Off) {
  AnimationSetup setup;
  setup.frames = {"walk_01.png", "walk_02.png"};
  setup.name = "walk_anim";
  setup.animation_type = type;
  setup.field = field;
  setup.fps = fps;
  setup.rows = rows;
  setup.cols = cols;
  setup.horizontal_bleed = horizontal;
  setup.vertical_bleed = vertical;
  return setup;
}

TuiApp configuring(const AnimationSetup& setup) {
  TuiApp app;
  app.animation_setup.state = AnimationSetupState::Configure{setup};
  // A marker text: it must still be there after keys that should not report anything.
  app.status = "before";
  return app;
}

// Returns null when the pop-up is not in its Configure state. The pointer leads into the app's own
// variant, so it must be fetched again after a key, which may replace that state.
const AnimationSetup* stored_setup(const TuiApp& app) {
  const auto* configure = std::get_if<AnimationSetupState::Configure>(&app.animation_setup.state);
  return configure ? &configure->setup : nullptr;
}

// Runs `keys` one by one the way the callers do: each on a copy of the stored
// configuration.
void run_keys(TuiApp& app, const std::vector<KeyEvent>& keys) {
  for (const KeyEvent& key : keys) {
    const AnimationSetup* stored = stored_setup(app);
    // A fatal assertion leaves only this helper, not the calling test, so callers that go on to
    // use the setup check the pointer again.
    ASSERT_NE(stored, nullptr);
    EXPECT_OK(handle_animation_config_key(app, *stored, key));
  }
}

TEST(AnimationConfigKeys, EditTheStoredConfiguration) {
  // The whole setup is compared, so a key that moves between knobs must leave the values alone,
  // and a key that changes a value must leave the knob and the other values alone.
  struct Case {
    std::string name;
    AnimationSetup start;
    std::vector<KeyEvent> keys;
    AnimationSetup expected;
  };
  const AnimationType standard = AnimationType::Standard;
  const AnimationType grid = AnimationType::Grid;
  using K = AnimationKnob;
  const BleedLevel off = BleedLevel::Off;
  const BleedLevel weak = BleedLevel::Weak;
  const BleedLevel strong = BleedLevel::Strong;
  // The letters h, j, k and l act as Left, Down, Up and Right. Walking a grid takes five steps
  // from fps to Create, so the sixth Right shows that the end does not wrap; the fifth Left from
  // top/bottom does the same at fps. A rate of 90 becomes 30 on Up and 29 on the Down after it.
  // For bleeds, Up goes from Weak to Strong to Off, and Down goes from Off to Strong to Weak.
  const std::vector<Case> cases = {
      // A standard animation has the frame rate and Create only.
      {"standard: Right from fps to Create",
       setup_of(standard, K::Fps),
       {press(Key::Right)},
       setup_of(standard, K::Create)},
      {"standard: Left from Create to fps",
       setup_of(standard, K::Create),
       {press(Key::Left)},
       setup_of(standard, K::Fps)},
      {"standard: Right on Create stays",
       setup_of(standard, K::Create),
       {char_press('l')},
       setup_of(standard, K::Create)},
      {"standard: Left on fps stays",
       setup_of(standard, K::Fps),
       {char_press('h')},
       setup_of(standard, K::Fps)},
      // A grid animation walks through all six in order.
      {"grid: Right walks every knob",
       setup_of(grid, K::Fps),
       {press(Key::Right), press(Key::Right), press(Key::Right), press(Key::Right),
        press(Key::Right), press(Key::Right)},
       setup_of(grid, K::Create)},
      {"grid: Left from Create to top/bottom",
       setup_of(grid, K::Create),
       {press(Key::Left)},
       setup_of(grid, K::VerticalBleed)},
      {"grid: Left walks back to fps",
       setup_of(grid, K::VerticalBleed),
       {char_press('h'), char_press('h'), char_press('h'), char_press('h'), char_press('h')},
       setup_of(grid, K::Fps)},
      // Frame rate: 1 to 30 by the arrows.
      {"fps Up", setup_of(standard, K::Fps, 8), {press(Key::Up)}, setup_of(standard, K::Fps, 9)},
      {"fps Up at 30 stays",
       setup_of(standard, K::Fps, 30),
       {char_press('k')},
       setup_of(standard, K::Fps, 30)},
      {"fps Down at 1 stays",
       setup_of(grid, K::Fps, 1),
       {press(Key::Down)},
       setup_of(grid, K::Fps, 1)},
      {"fps Down", setup_of(grid, K::Fps, 12), {char_press('j')}, setup_of(grid, K::Fps, 11)},
      {"fps Down from 0 gives 1",
       setup_of(grid, K::Fps, 0),
       {press(Key::Down)},
       setup_of(grid, K::Fps, 1)},
      {"fps Up from 0 gives 1",
       setup_of(grid, K::Fps, 0),
       {press(Key::Up)},
       setup_of(grid, K::Fps, 1)},
      {"fps above 30 comes down to 30 either way",
       setup_of(grid, K::Fps, 90),
       {press(Key::Up), press(Key::Down)},
       setup_of(grid, K::Fps, 29)},
      // Rows and cols: at least 1, saturating at the 32-bit maximum.
      {"rows Up", setup_of(grid, K::Rows, 8, 2), {press(Key::Up)}, setup_of(grid, K::Rows, 8, 3)},
      {"rows Up at the maximum stays",
       setup_of(grid, K::Rows, 8, kMax),
       {press(Key::Up)},
       setup_of(grid, K::Rows, 8, kMax)},
      {"rows Down at 1 stays",
       setup_of(grid, K::Rows, 8, 1),
       {press(Key::Down)},
       setup_of(grid, K::Rows, 8, 1)},
      {"cols Down",
       setup_of(grid, K::Cols, 8, 2, 5),
       {char_press('j')},
       setup_of(grid, K::Cols, 8, 2, 4)},
      {"cols Up at the maximum stays",
       setup_of(grid, K::Cols, 8, 2, kMax),
       {char_press('k')},
       setup_of(grid, K::Cols, 8, 2, kMax)},
      // Bleeds cycle.
      {"left/right Up from Strong gives Off",
       setup_of(grid, K::HorizontalBleed, 8, 2, 2, strong),
       {press(Key::Up)},
       setup_of(grid, K::HorizontalBleed, 8, 2, 2, off)},
      {"left/right Up from Weak gives Strong",
       setup_of(grid, K::HorizontalBleed),
       {press(Key::Up)},
       setup_of(grid, K::HorizontalBleed, 8, 2, 2, strong)},
      {"top/bottom Down from Off gives Strong",
       setup_of(grid, K::VerticalBleed),
       {press(Key::Down)},
       setup_of(grid, K::VerticalBleed, 8, 2, 2, weak, strong)},
      {"top/bottom Down from Strong gives Weak",
       setup_of(grid, K::VerticalBleed, 8, 2, 2, weak, strong),
       {press(Key::Down)},
       setup_of(grid, K::VerticalBleed, 8, 2, 2, weak, weak)},
      // Nothing to adjust on Create; other keys do nothing.
      {"Up and Down on Create",
       setup_of(grid, K::Create),
       {press(Key::Up), press(Key::Down)},
       setup_of(grid, K::Create)},
      {"other keys",
       setup_of(grid, K::Rows),
       {char_press('3'), char_press(' '), press(Key::Backspace), press(Key::Tab)},
       setup_of(grid, K::Rows)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app = configuring(c.start);
    run_keys(app, c.keys);
    ASSERT_NE(stored_setup(app), nullptr);
    EXPECT_EQ(*stored_setup(app), c.expected);
    EXPECT_EQ(app.status, "before");
    EXPECT_FALSE(app.create_animation_task.busy());
  }
}

TEST(AnimationConfigKeys, EscAndQCancelAndClearTheDraft) {
  for (const KeyEvent& key : {press(Key::Esc), char_press('q')}) {
    SCOPED_TRACE(term::describe(key));
    TuiApp app = configuring(setup_of(AnimationType::Grid, AnimationKnob::Cols));
    // The draft fields are filled first, as they would otherwise be empty both before and after
    // the key.
    app.animation_frames = {"walk_01.png"};
    app.animation_frame_set = {"walk_01.png"};
    app.imported_frame_set = {"walk_01.png", "walk_02.png"};
    app.selecting_frames = true;
    // Any value but 3, the one a fresh app has, so that the reset shows.
    app.grayscale_knob = 1;
    // Just one key: it closes the pop-up, and run_keys fails on a further key when no setup is
    // stored.
    run_keys(app, {key});
    EXPECT_EQ(app.animation_setup, AnimationSetupState{});
    EXPECT_TRUE(app.animation_frames.empty());
    EXPECT_TRUE(app.animation_frame_set.empty());
    EXPECT_TRUE(app.imported_frame_set.empty());
    EXPECT_FALSE(app.selecting_frames);
    EXPECT_EQ(app.grayscale_knob, 3);
    EXPECT_EQ(app.status, "animation configuration canceled");
  }
}

// Makes the slot busy with a channel of the test's own.
Sender<CreateAnimationOutcome> occupy(TuiApp& app) {
  auto [sender, receiver] = make_channel<CreateAnimationOutcome>();
  // A receiver in the slot is what makes the task busy; no thread or job is involved.
  app.create_animation_task.receiver.emplace(std::move(receiver));
  // A structured binding is not moved by a plain return, so the move is spelled out. The caller
  // keeps the sender, and with it the sending end of the channel.
  return std::move(sender);
}

TEST(AnimationConfigKeys, EveryKeyIsConsumedWhileTheCreationRuns) {
  // The knob is on Rows with 4 rows, so Up or j would change the value, and Left or Right the
  // knob, if the busy check did not come first.
  const AnimationSetup setup = setup_of(AnimationType::Grid, AnimationKnob::Rows, 8, 4);
  for (const KeyEvent& key : {press(Key::Esc), char_press('q'), press(Key::Enter), press(Key::Up),
                              press(Key::Left), press(Key::Right), char_press('j')}) {
    SCOPED_TRACE(term::describe(key));
    TuiApp app = configuring(setup);
    app.animation_frames = {"walk_01.png"};
    Sender<CreateAnimationOutcome> sender = occupy(app);
    run_keys(app, {key});
    ASSERT_NE(stored_setup(app), nullptr);
    EXPECT_EQ(*stored_setup(app), setup);
    EXPECT_EQ(app.animation_frames, std::vector<std::string>{"walk_01.png"});
    EXPECT_EQ(app.status, "before");
    EXPECT_TRUE(app.create_animation_task.busy());
  }
}

// What the replaced job function saw.
struct SeenJob {
  // The job function and the test both lock it around the fields, since the function may run on
  // another thread.
  std::mutex mutex;
  // Empty until the function runs, so a job that was never called cannot pass for one given an
  // empty path.
  std::optional<fs::path> manifest;
  std::optional<fs::path> images_dir;
  LaunchOverrides overrides;
  bool debug = false;
  std::optional<AnimationSetup> setup;
};

// Polls slot 5 until its answer is applied; a job that never answers fails
// the test instead of hanging it.
void wait_for_answer(TuiApp& app) {
  // The slot becomes free by polling, which takes the answer from the channel and applies it to
  // the app, so the wait itself has to poll.
  testing::eventually([&] {
    poll_create_animation_task(app, std::chrono::steady_clock::now());
    return !app.create_animation_task.busy();
  });
  ASSERT_FALSE(app.create_animation_task.busy()) << "the job did not answer";
}

TEST(AnimationConfigKeys, EnterOnAnyKnobStartsTheCreationWithCopies) {
  for (AnimationKnob field : {AnimationKnob::Fps, AnimationKnob::Cols, AnimationKnob::Create}) {
    SCOPED_TRACE(static_cast<int>(field));
    // Shared with the lambda, so the record outlives this scope if the job does.
    auto seen = std::make_shared<SeenJob>();
    TuiJobFunctions replacement;
    replacement.create_animation_and_reload =
        [seen](const fs::path& manifest, const fs::path& images_dir,
               const LaunchOverrides& overrides, bool debug, const AnimationSetup& setup,
               AnimationWrites&) -> Result<AnimationCreated> {
      std::lock_guard lock(seen->mutex);
      seen->manifest = manifest;
      seen->images_dir = images_dir;
      seen->overrides = overrides;
      seen->debug = debug;
      seen->setup = setup;
      return fail("animation `walk_anim` already exists");
    };
    // Installed before Enter is pressed, and alive until the iteration ends, so the job started by
    // the key finds the replacement.
    ScopedJobFunctions jobs(std::move(replacement));
    const AnimationSetup setup = setup_of(AnimationType::Grid, field, 12, 3, 4);
    TuiApp app = configuring(setup);
    app.manifest_path = "/projects/demo/tallowick.toml";
    app.config.input_dir = "/projects/demo/images";
    app.launch_overrides.threshold = 77;
    app.debug_mode = true;
    // An old error that starting a creation must clear.
    app.workflow_error = "an earlier failure";

    run_keys(app, {press(Key::Enter)});
    // Nothing has polled yet, so the slot is busy even if the job has already returned.
    EXPECT_TRUE(app.create_animation_task.busy());
    EXPECT_EQ(app.workflow_error, std::nullopt);
    ASSERT_NE(stored_setup(app), nullptr) << "the pop-up stays open while the job runs";
    EXPECT_EQ(*stored_setup(app), setup);
    EXPECT_EQ(app.status, "before");

    wait_for_answer(app);
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->manifest, fs::path("/projects/demo/tallowick.toml"));
    EXPECT_EQ(seen->images_dir, fs::path("/projects/demo/images"));
    EXPECT_EQ(seen->overrides.threshold, 77);
    EXPECT_TRUE(seen->debug);
    EXPECT_EQ(seen->setup, setup);
    // A failed creation leaves the pop-up open with the failure on its error line.
    EXPECT_EQ(app.workflow_error,
              "failed to create animation: animation `walk_anim` already exists");
    ASSERT_NE(stored_setup(app), nullptr);
  }
}

}  // namespace
}  // namespace tallowick
