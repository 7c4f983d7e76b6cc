/*
 * Checks how background jobs hand their results back to the terminal UI through task slots. A job
 * owns the sending end of a channel while the slot in TuiApp owns the receiving end, so a poll
 * finds the slot waiting, answered, lost or idle. The tests climb from a single poll, through job
 * bodies run directly or on threads, to the starters that fill a slot and the functions that apply
 * an answer to the app state. Most job functions are replaced by small lambdas, and time is passed
 * in as an argument or taken from a replaceable clock, so expected spinner positions and texts are
 * exact.
 */
#include "tui/jobs/slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "install/install_metadata.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "project/discovery.h"
#include "support/cmap_test_fonts.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "tui/home/uninstall_task.h"
#include "tui/jobs/install_task.h"
#include "tui/jobs/workers.h"
#include "tui/model/project_state.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HermeticHome;
using testing::write_file;

// The large offset leaves room to subtract from this instant, as the backwards-clock check does
// with 500 ms, while staying after the clock's zero point.
const Instant kStart = Instant{} + 1000h;

// Polls every busy slot with the real clock until `done` holds; a job that
// never answers fails the test instead of hanging it.
bool poll_until(TuiApp& app, const std::function<bool()>& done) {
  // The condition is evaluated right after a poll in the same round, so it sees whatever answer
  // that poll has just applied. Callers wrap the result in ASSERT_TRUE because the checks that
  // follow make sense only once the job has answered.
  return testing::eventually([&] {
    poll_task_slots(app, clock().now_monotonic());
    return done();
  });
}

// Sets the two fields the uninstall starter works from, the label and the path. They are separate
// arguments because a test gives an entry a label that differs from the real file name.
InstalledFontEntry font_entry(std::string file_name, fs::path ttf_path) {
  InstalledFontEntry entry;
  entry.file_name = std::move(file_name);
  entry.ttf_path = std::move(ttf_path);
  return entry;
}

// Job functions with only the font jobs replaced.
TuiJobFunctions font_jobs(InstallJobFunction install, UninstallJobFunction uninstall = {}) {
  // Members that are not assigned here keep the defaults of TuiJobFunctions. Leaving out the
  // second argument stores an empty uninstall function, so a test that starts an uninstall has to
  // pass one.
  TuiJobFunctions functions;
  functions.build_and_install_font = std::move(install);
  functions.uninstall_installed_font = std::move(uninstall);
  return functions;
}

// Five slots cover six kinds of job, since install and uninstall share install_task. A new slot
// must be added to this condition, or a job stuck in it would go unnoticed by the lost-job test.
bool all_idle(const TuiApp& app) {
  return !app.install_task.busy() && !app.project_switch_task.busy() &&
         !app.media_import_task.busy() && !app.file_import_task.busy() &&
         !app.create_animation_task.busy();
}

// A slot made busy by hand; the returned sender keeps its job "running".
template <class Message>
Sender<Message> occupy(TaskSlot<Message>& slot, std::optional<fs::path> target = std::nullopt) {
  // The two channel ends are split here: the slot takes the receiver and the caller gets the
  // sender. How long the caller keeps that sender decides what a poll sees. Held, the job counts
  // as running; destroyed without a send, it counts as lost.
  auto [sender, receiver] = make_channel<Message>();
  // Holding a receiver is what makes the slot busy, so no thread is needed to imitate a running
  // job.
  slot.receiver.emplace(std::move(receiver));
  slot.target = std::move(target);
  slot.spinner_since = kStart;
  slot.spinner_phase = 0;
  // The explicit move is required: a name from a structured binding is not moved implicitly on
  // return, so a plain return would ask for a copy of the sender.
  return std::move(sender);
}

// Builds a project state in memory, without touching the disk, for the tests that apply a loaded
// project. Each key becomes one glyph entry, so the number of keys is also the source count those
// tests expect.
LoadedProjectState loaded_state(const fs::path& root, std::string font_name,
                                std::vector<std::string> keys) {
  LoadedProjectState state;
  state.config.root = root;
  state.config.font_name = std::move(font_name);
  for (std::string& key : keys) {
    GlyphEntry entry;
    // The key serves as both source key and source file, so it is copied twice rather than moved
    // on first use.
    entry.source_key = key;
    entry.source_file = key;
    state.glyph_entries.push_back(std::move(entry));
  }
  // An arbitrary recognisable number; the project switch test looks for the same 77 in the app to
  // prove the signature was carried over.
  state.images_signature = 77;
  state.installed_ttf = root / "installed.ttf";
  return state;
}

// ---- The spinner and one poll ------------------------------------------------------

TEST(TaskSlots, SpinnerStepsOncePerWhole43MsAndCatchesUp) {
  // One row gives the delay after kStart, the phase before and after the poll, and how far
  // spinner_since is expected to move. That last value is a whole multiple of 43 ms, not the delay
  // itself.
  struct Case {
    std::chrono::milliseconds late;
    uint8_t phase_before;
    uint8_t phase_after;
    std::chrono::milliseconds since_moved;
  };
  // At 100 ms two whole steps fit, so the phase goes up by 2 and spinner_since by 86 ms; the
  // remaining 14 ms count towards the next step. The phase wraps after four: from 3, two steps
  // give 5, which becomes 1. 172 ms is four steps and ends on the starting phase, while 215 ms is
  // five steps and takes 2 to 7, which becomes 3.
  const std::vector<Case> cases = {
      {0ms, 0, 0, 0ms},    {42ms, 0, 0, 0ms},    {43ms, 0, 1, 43ms},   {100ms, 0, 2, 86ms},
      {100ms, 3, 1, 86ms}, {172ms, 1, 1, 172ms}, {215ms, 2, 3, 215ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.late.count()) + " ms late from phase " +
                 std::to_string(c.phase_before));
    TaskSlot<FontTaskOutcome> slot;
    // The sender must stay alive through the poll. Were it dropped, the slot would be reported as
    // lost instead of Waiting and would be emptied.
    Sender<FontTaskOutcome> sender = occupy(slot);
    slot.spinner_phase = c.phase_before;
    const SlotPoll<FontTaskOutcome> poll = poll_task_slot(slot, kStart + c.late);
    EXPECT_EQ(poll.state, SlotPollState::Waiting);
    EXPECT_EQ(slot.spinner_phase, c.phase_after);
    EXPECT_EQ(slot.spinner_since, kStart + c.since_moved);
    EXPECT_TRUE(slot.busy());
  }
  // A clock that went backwards moves nothing.
  TaskSlot<FontTaskOutcome> slot;
  Sender<FontTaskOutcome> sender = occupy(slot);
  slot.spinner_phase = 2;
  // Called directly instead of through a poll, so just the spinner arithmetic is exercised. A
  // negative delay must not be turned into a step count, which would shift the phase or pull
  // spinner_since back.
  advance_spinner(slot, kStart - 500ms);
  EXPECT_EQ(slot.spinner_phase, 2);
  EXPECT_EQ(slot.spinner_since, kStart);
}

TEST(TaskSlots, MessageSentBeforeTheSenderIsDroppedIsAnAnswer) {
  TaskSlot<FontTaskOutcome> slot;
  {
    // The inner block destroys the sender right after the send, as happens when a job finishes.
    // The poll below therefore meets a queued message and a closed channel at once, and the
    // message has to win.
    Sender<FontTaskOutcome> sender = occupy(slot, fs::path("/fonts/a.ttf"));
    ASSERT_TRUE(sender.send(FontTaskOutcome{FontTaskOutcome::Done{"uninstalled a.ttf"}}));
  }
  // The poll hands over the message together with the slot's target and empties the slot in the
  // same call. The target has to be read from the returned poll, because the slot no longer has it
  // afterwards.
  SlotPoll<FontTaskOutcome> poll = poll_task_slot(slot, kStart + 50ms);
  ASSERT_EQ(poll.state, SlotPollState::Answered);
  ASSERT_TRUE(poll.message.has_value());
  EXPECT_EQ(std::get<FontTaskOutcome::Done>(poll.message->outcome).message, "uninstalled a.ttf");
  EXPECT_EQ(poll.target, fs::path("/fonts/a.ttf"));
  EXPECT_FALSE(slot.busy());
  EXPECT_FALSE(slot.target.has_value());
  // The emptied slot is idle from now on.
  EXPECT_EQ(poll_task_slot(slot, kStart + 100ms).state, SlotPollState::Idle);
}

TEST(TaskSlots, LostJobEmptiesItsSlotWithItsTerminatedText) {
  // The last field is empty for jobs whose loss must leave workflow_error unset, which lets one
  // comparison cover both outcomes.
  struct Case {
    std::string name;
    std::function<void(TuiApp&)> occupy_and_lose;
    std::string status;
    std::optional<std::string> workflow_error;
  };
  // The first two rows use the same slot and differ in the target alone: without one the loss is
  // worded as an install, with one as an uninstall. Creating an animation is the one job here
  // whose loss is also written to workflow_error, with its own prefix.
  const std::vector<Case> cases = {
      {"install", [](TuiApp& app) { (void)occupy(app.install_task); },
       "install task terminated unexpectedly", std::nullopt},
      {"uninstall", [](TuiApp& app) { (void)occupy(app.install_task, fs::path("/f/a.ttf")); },
       "uninstall task terminated unexpectedly", std::nullopt},
      {"switch", [](TuiApp& app) { (void)occupy(app.project_switch_task, fs::path("/p/t.toml")); },
       "project switch task terminated unexpectedly", std::nullopt},
      {"media import", [](TuiApp& app) { (void)occupy(app.media_import_task); },
       "animation frame import task terminated unexpectedly", std::nullopt},
      {"file import", [](TuiApp& app) { (void)occupy(app.file_import_task); },
       "image import task terminated unexpectedly", std::nullopt},
      {"create animation", [](TuiApp& app) { (void)occupy(app.create_animation_task); },
       "animation create task terminated unexpectedly",
       "failed to create animation: task terminated unexpectedly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app;
    // A status set beforehand shows that the loss replaces the old text instead of filling an
    // empty line.
    app.status = "before";
    c.occupy_and_lose(app);  // the sender is dropped at once
    poll_task_slots(app, kStart + 10ms);
    EXPECT_TRUE(all_idle(app));
    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.workflow_error, c.workflow_error);
  }
}

TEST(TaskSlots, PollOrderAndWaitingSlotsStayBusy) {
  // Two slots answer in one pass: the create-animation answer comes after
  // the install's loss, so its text is the one left on the status line.
  TuiApp app;
  (void)occupy(app.install_task);
  // This sender lives until the end of the test, so the switch is the one job still running when
  // the slots are polled.
  Sender<ProjectSwitchOutcome> switching = occupy(app.project_switch_task, fs::path("/p.toml"));
  {
    // The block ends before the poll, so this job has answered and gone, in contrast to the
    // install above, which went without answering.
    Sender<CreateAnimationOutcome> creating = occupy(app.create_animation_task);
    ASSERT_TRUE(creating.send(CreateAnimationOutcome{CreateAnimationOutcome::Failed{"boom"}}));
  }
  poll_task_slots(app, kStart + 100ms);
  EXPECT_FALSE(app.install_task.busy());
  EXPECT_FALSE(app.create_animation_task.busy());
  EXPECT_EQ(app.status, "boom");
  EXPECT_EQ(app.workflow_error, "failed to create animation: boom");
  ASSERT_TRUE(app.project_switch_task.busy());
  // 100 ms holds two whole steps of 43 ms, so the waiting slot's spinner advanced in the same pass
  // that emptied its two neighbours.
  EXPECT_EQ(app.project_switch_task.spinner_phase, 2);
  EXPECT_EQ(app.project_switch_task.target, fs::path("/p.toml"));
}

// ---- Jobs on threads ------------------------------------------------------------------

TEST(TaskJobs, ThrowingJobAnswersWithItsFailure) {
  // The manifest path set below lies under this temporary home and no file is written there. The
  // replaced jobs throw before they would need one.
  HermeticHome home;
  TuiApp app;
  app.active_manifest = home.work() / "demo" / "tallowick.toml";
  app.manifest_path = *app.active_manifest;
  app.installed_fonts = {font_entry("a.ttf", home.root() / "a.ttf")};
  // The replacements stay in force for the whole test, covering both starts. The two exceptions
  // differ on purpose: the first one's own text is shown, whereas std::bad_alloc is expected to
  // appear as a fixed "out of memory", not as its what() string.
  ScopedJobFunctions jobs(font_jobs(
      [](const fs::path&, const LaunchOverrides&) -> Result<FontTaskOutcome> {
        throw std::runtime_error("fault inside the build");
      },
      [](const fs::path&, std::string_view) -> Result<FontTaskOutcome> {
        throw std::bad_alloc();
      }));
  // This result reports whether the job could be started. The job's own failure arrives later
  // through the slot and ends up in the status.
  ASSERT_TRUE(start_font_install_task(app));
  ASSERT_TRUE(poll_until(app, [&] { return !app.install_task.busy(); }));
  EXPECT_EQ(app.status, "fault inside the build");

  // Starting again relies on the wait above: both operations use install_task, and a start while
  // it is busy would be refused.
  ASSERT_TRUE(start_font_uninstall_task(app));
  ASSERT_TRUE(poll_until(app, [&] { return !app.install_task.busy(); }));
  EXPECT_EQ(app.status, "out of memory");
}

TEST(TaskJobs, EveryBodyTurnsAnExceptionIntoItsFailure) {
  // An int is not derived from std::exception, so a handler for that type alone would miss it.
  // With no text to take from it, the job must answer with a generic message.
  auto thrown = [] { throw 42; };
  {
    auto [sender, receiver] = make_channel<ProjectSwitchOutcome>();
    // The body runs on the test's own thread and has finished when the call returns. That is why
    // one try_receive is enough here, with no waiting or polling.
    run_project_switch_job(
        std::move(sender), "/q/tallowick.toml", {},
        [&](const fs::path&, const LaunchOverrides&) -> Result<ProjectSwitchState> {
          thrown();
          // Not reached at run time; it gives the lambda a return on the path the compiler still
          // considers possible after the call.
          return ProjectSwitchState{};
        });
    Received<ProjectSwitchOutcome> received = receiver.try_receive();
    ASSERT_EQ(received.state, ReceiveState::Message);
    EXPECT_EQ(std::get<ProjectSwitchOutcome::Failed>(received.message->outcome).text,
              "unexpected failure in a worker thread");
  }
  {
    auto [sender, receiver] = make_channel<CreateAnimationOutcome>();
    // This exception does carry a text, so the answer is expected to keep it unchanged, unlike the
    // int in the block above.
    run_create_animation_job(
        std::move(sender), "/q/tallowick.toml", "/q/images", {}, false, AnimationSetup{},
        [](const fs::path&, const fs::path&, const LaunchOverrides&, bool, const AnimationSetup&,
           AnimationWrites&) -> Result<AnimationCreated> {
          throw std::runtime_error("fault while creating");
        });
    Received<CreateAnimationOutcome> received = receiver.try_receive();
    ASSERT_EQ(received.state, ReceiveState::Message);
    EXPECT_EQ(std::get<CreateAnimationOutcome::Failed>(received.message->outcome).text,
              "fault while creating");
  }
}

TEST(TaskJobs, FailureTextIsTheOutermostMessageOnly) {
  auto [sender, receiver] = make_channel<FontTaskOutcome>();
  // The error has two layers: the operating system message inside and the context naming the file
  // outside. Only the outer one may reach the answer, so the status line stays short.
  run_install_job(std::move(sender), "/p/tallowick.toml", {},
                  [](const fs::path& manifest, const LaunchOverrides&) -> Result<FontTaskOutcome> {
                    return fail(Error("No such file or directory (os error 2)")
                                    .context("failed to read " + manifest.string()));
                  });
  Received<FontTaskOutcome> received = receiver.try_receive();
  ASSERT_EQ(received.state, ReceiveState::Message);
  EXPECT_EQ(std::get<FontTaskOutcome::Failed>(received.message->outcome).text,
            "failed to read /p/tallowick.toml");
  // Exactly one message, then the job is gone.
  EXPECT_EQ(receiver.try_receive().state, ReceiveState::Disconnected);
}

TEST(TaskJobs, BodiesPassTheirInputsAndWrapTheirResults) {
  LaunchOverrides overrides;
  // The value is picked up again inside the replaced functions below, which proves that the
  // overrides passed to the body reach the function it calls.
  overrides.threshold = 99;
  {
    auto [sender, receiver] = make_channel<ProjectSwitchOutcome>();
    run_project_switch_job(
        std::move(sender), "/q/tallowick.toml", overrides,
        [](const fs::path& manifest, const LaunchOverrides& o) -> Result<ProjectSwitchState> {
          ProjectSwitchState s;
          s.manifest_path = manifest;
          // The override is copied into the returned state, so seeing 99 in the answer shows both
          // directions at once: input passed in, result wrapped unchanged.
          s.state.config.threshold = *o.threshold;
          return s;
        });
    Received<ProjectSwitchOutcome> received = receiver.try_receive();
    ASSERT_EQ(received.state, ReceiveState::Message);
    const auto& loaded = std::get<ProjectSwitchOutcome::Loaded>(received.message->outcome);
    EXPECT_EQ(loaded.switched.manifest_path, fs::path("/q/tallowick.toml"));
    EXPECT_EQ(loaded.switched.state.config.threshold, 99);
  }
  {
    auto [sender, receiver] = make_channel<CreateAnimationOutcome>();
    AnimationSetup setup;
    setup.name = "walk";
    setup.frames = {"a.png", "b.png"};
    run_create_animation_job(
        std::move(sender), "/q/tallowick.toml", "/q/images", overrides, true, setup,
        [](const fs::path& manifest, const fs::path& images, const LaunchOverrides& o, bool debug,
           const AnimationSetup& s, AnimationWrites&) -> Result<AnimationCreated> {
          // Expectations inside the lambda work as usual because the body calls it synchronously
          // on the test thread.
          EXPECT_EQ(manifest, fs::path("/q/tallowick.toml"));
          EXPECT_EQ(images, fs::path("/q/images"));
          EXPECT_EQ(o.threshold, 99);
          EXPECT_TRUE(debug);
          AnimationCreated created;
          created.name = s.name;
          // The field is borrowed to carry the number of frames received, so the 2 checked below
          // stands for a.png and b.png having arrived with the setup.
          created.duplicated_frames = s.frames.size();
          return created;
        });
    Received<CreateAnimationOutcome> received = receiver.try_receive();
    ASSERT_EQ(received.state, ReceiveState::Message);
    const auto& created = std::get<CreateAnimationOutcome::Created>(received.message->outcome);
    EXPECT_EQ(created.created.name, "walk");
    EXPECT_EQ(created.created.duplicated_frames, 2u);
  }
  {
    auto [sender, receiver] = make_channel<FontTaskOutcome>();
    // An uninstall body takes the font path and a label separately. The answer is built from the
    // label, so its text shows that this argument was handed through.
    run_uninstall_job(
        std::move(sender), "/f/a.ttf", "a.ttf",
        [](const fs::path&, std::string_view label) -> Result<FontTaskOutcome> {
          return FontTaskOutcome{FontTaskOutcome::Done{"uninstalled " + std::string(label)}};
        });
    Received<FontTaskOutcome> received = receiver.try_receive();
    ASSERT_EQ(received.state, ReceiveState::Message);
    EXPECT_EQ(std::get<FontTaskOutcome::Done>(received.message->outcome).message,
              "uninstalled a.ttf");
  }
}

TEST(TaskJobs, AnswerAfterTheSessionEndedIsDroppedSilently) {
  // Two promises fix the order between the threads. The first holds the job back until the app has
  // been destroyed; the second tells the test that the job got past its send.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> finished;
  std::future<void> job_finished = finished.get_future();
  {
    TuiApp app;
    ASSERT_TRUE(start_task_job(
        app.install_task, std::nullopt, kStart,
        [released, finished = std::move(finished)](Sender<FontTaskOutcome> sender) mutable {
          released.wait();
          run_install_job(std::move(sender), "/p.toml", {},
                          [](const fs::path&, const LaunchOverrides&) -> Result<FontTaskOutcome> {
                            return FontTaskOutcome{FontTaskOutcome::Done{"late"}};
                          });
          finished.set_value();  // reached only when the failed send neither threw nor blocked
        }));
    ASSERT_TRUE(app.install_task.busy());
  }  // the session ends: the state and its receiver are gone
  // Released after the block on purpose: any earlier, the job could send while the receiver still
  // existed and the case under test would not occur.
  release.set_value();
  // The wait has a limit, so a job that blocks in its send fails the test rather than hanging it.
  EXPECT_EQ(job_finished.wait_for(testing::kEventLimit), std::future_status::ready);
}

// ---- Starters --------------------------------------------------------------------------

TEST(FontTaskStarters, RefusalsLeaveEverythingElseAlone) {
  TuiApp app;
  app.installed_fonts = {font_entry("a.ttf", "/f/a.ttf")};
  // No project: refused first, even while a font task runs.
  Sender<FontTaskOutcome> running = occupy(app.install_task, fs::path("/f/a.ttf"));
  // A refusal is still a successful Status; the reason is put in app.status for the user. An error
  // Status is kept for a thread that could not be started, as the last starter test shows.
  ASSERT_TRUE(start_font_install_task(app));
  EXPECT_EQ(app.status, "create a project in Home or relaunch with --manifest before installing");
  EXPECT_EQ(app.install_task.target, fs::path("/f/a.ttf"));

  // With a project open the first check passes, so the next refusal comes from the busy slot.
  // Install and uninstall block each other through that slot but word the refusal differently.
  app.active_manifest = "/p/tallowick.toml";
  app.manifest_path = "/p/tallowick.toml";
  ASSERT_TRUE(start_font_install_task(app));
  EXPECT_EQ(app.status, "font operation already in progress");
  ASSERT_TRUE(start_font_uninstall_task(app));
  EXPECT_EQ(app.status, "font operation is in progress; wait before uninstalling");
  EXPECT_EQ(app.install_task.target, fs::path("/f/a.ttf"));

  // Replacing the slot discards its receiver and frees it, even though the sender above is still
  // alive. Without this the cases below would stop at the busy check before the selection is
  // looked at.
  app.install_task = {};
  struct Case {
    std::vector<InstalledFontEntry> fonts;
    std::size_t selected;
  };
  // Covers an empty list, an index one past the single font, and one far beyond it. The lists are
  // copied into the cases, so overwriting app.installed_fonts in the loop does not alter later
  // rows.
  const std::vector<Case> cases = {
      {{}, 0},
      {app.installed_fonts, 1},
      {app.installed_fonts, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fonts.size()) + " fonts, selected " + std::to_string(c.selected));
    app.installed_fonts = c.fonts;
    app.selected_installed_font = c.selected;
    ASSERT_TRUE(start_font_uninstall_task(app));
    EXPECT_EQ(app.status, "no installed font selected");
    EXPECT_FALSE(app.install_task.busy());
  }
}

TEST(FontTaskStarters, StartFillsTheSlotAndClearsTheStatus) {
  HermeticHome home;
  // The fake clock reads this variable by reference, so assigning to it later moves the time the
  // starters see.
  Instant now = kStart;
  Clock fake;
  fake.now_monotonic = [&now] { return now; };
  ScopedClock fake_clock(fake);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The install job waits for the release, which guarantees the slot is still busy during the
  // checks after the start. Its answer repeats the manifest and glyph size it was given, so the
  // text reveals which values it worked with.
  ScopedJobFunctions jobs(font_jobs(
      [released](const fs::path& manifest, const LaunchOverrides& o) -> Result<FontTaskOutcome> {
        released.wait();
        return FontTaskOutcome{
            FontTaskOutcome::Done{manifest.string() + " " + std::to_string(*o.glyph_size)}};
      },
      [](const fs::path& ttf, std::string_view label) -> Result<FontTaskOutcome> {
        return FontTaskOutcome{FontTaskOutcome::Done{"uninstalled " + std::string(label) + " at " +
                                                     ttf.filename().string()}};
      }));
  TuiApp app;
  app.workspace_root = home.work();
  // The folder is absent while the workspace itself is usable, so after the install answer the
  // scan succeeds and the reload of this project is the step that fails.
  app.active_manifest = home.work() / "missing" / "tallowick.toml";
  app.manifest_path = *app.active_manifest;
  app.launch_overrides.glyph_size = 32;
  app.status = "old";
  ASSERT_TRUE(start_font_install_task(app));
  EXPECT_FALSE(app.status.has_value());
  ASSERT_TRUE(app.install_task.busy());
  // An install has no target. This absence is what later separates it from an uninstall in the
  // same slot.
  EXPECT_FALSE(app.install_task.target.has_value());
  EXPECT_EQ(app.install_task.spinner_phase, 0);
  EXPECT_EQ(app.install_task.spinner_since, kStart);
  // The job took copies: changing the state now does not reach it.
  app.manifest_path = "/elsewhere.toml";
  app.launch_overrides.glyph_size = 8;
  release.set_value();

  // The answer comes back through the slot; the project's refresh fails.
  ASSERT_TRUE(poll_until(app, [&] { return !app.install_task.busy(); }));
  // The answer has the original manifest path and 32, not the values written after the start. Just
  // the beginning is compared, because the rest is the loader's own error text.
  EXPECT_TRUE(app.status->starts_with((home.work() / "missing" / "tallowick.toml").string() +
                                      " 32; reload failed: "))
      << *app.status;

  // Uninstall: the target is the font's path and the label its file name.
  app.installed_fonts = {
      font_entry("a.ttf", home.root() / "a.ttf"),
      font_entry("unknown.ttf", home.root() / "b\xff.ttf"),
  };
  app.selected_installed_font = 1;
  // Without an open project there is nothing to reload, so the final status has no suffix. It also
  // shows that uninstalling, unlike installing, does not require a project.
  app.active_manifest.reset();
  // Moving the fake time by five seconds proves that the second start stamps the spinner afresh
  // instead of keeping the value from the install.
  now = kStart + 5s;
  ASSERT_TRUE(start_font_uninstall_task(app));
  EXPECT_FALSE(app.status.has_value());
  // The byte 0xff cannot occur in valid UTF-8. Comparing the path shows that the file to remove is
  // identified by its real bytes, while the readable label is used just for the message.
  EXPECT_EQ(app.install_task.target, home.root() / "b\xff.ttf");
  EXPECT_EQ(app.install_task.spinner_since, kStart + 5s);
  ASSERT_TRUE(poll_until(app, [&] { return !app.install_task.busy(); }));
  EXPECT_EQ(app.status, "uninstalled unknown.ttf at b\xff.ttf");
}

TEST(FontTaskStarters, RefusedThreadIsAnErrorAndLeavesTheSlotAlone) {
  TuiApp app;
  app.active_manifest = "/p/tallowick.toml";
  app.manifest_path = "/p/tallowick.toml";
  app.installed_fonts = {font_entry("a.ttf", "/f/a.ttf")};
  app.status = "kept";
  // Every start below is made while this guard is alive. It stands in for a system that will not
  // give out another thread, and both starters must survive that.
  ScopedThreadRefusal refusal;
  // Both starters share one signature, so they can be taken as plain function pointers and held to
  // the same expectations.
  for (auto start : {&start_font_install_task, &start_font_uninstall_task}) {
    Status started = start(app);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "failed to spawn thread");
    EXPECT_EQ(started.error().causes().size(), 1u);
    EXPECT_FALSE(app.install_task.busy());
    // A successful start clears the status, so a starter that cleared it before trying the thread
    // would have to put the text back to pass here.
    EXPECT_EQ(app.status, "kept");
  }
}

// ---- Answers -----------------------------------------------------------------------------

class FontTaskAnswer : public ::testing::Test {
 protected:
  // The workspace folder must exist before an outcome is applied, since the follow-up scan of a
  // missing root would add a failure to the status line.
  FontTaskAnswer() {
    fs::create_directories(home_.work());
    app_.workspace_root = home_.work();
  }
  // A font installed by this tool: the file and its install record.
  fs::path install_font(const std::string& key, const std::string& file_name) {
    // Writes both halves of a managed font, the file and its record, so the rescan has something
    // to list. The key goes into the record's name, for example ".tallowick-install-1.json", which
    // keeps two fonts from overwriting each other's record.
    const fs::path ttf = home_.managed_dir() / file_name;
    fs::create_directories(home_.managed_dir());
    // A font with a single private-use code point, U+F0000, is enough to give the usage scan real
    // content to read.
    write_file(ttf, testing::build_pua_font({0xF0000}));
    InstalledFontMetadata metadata;
    metadata.manifest_path = "/nowhere/tallowick.toml";
    metadata.font_name = "Font " + key;
    metadata.installed_ttf = ttf.string();
    metadata.version = "0.1.5";
    write_file(home_.managed_dir() / (".tallowick-install-" + key + ".json"),
               serialize_installed_font_metadata(metadata).value());
    return ttf;
  }
  // Builds the answer of a finished install without running one. The path need not exist or be
  // listed, which the tests use to provoke an unmatched selection.
  FontTaskOutcome installed(const fs::path& ttf, bool first) {
    FontTaskOutcome::Installed outcome;
    outcome.installed_ttf = ttf;
    outcome.sample_text = "sample";
    outcome.build_outputs.ttf_path = "/p/build/font.ttf";
    outcome.build_outputs.glyph_count = 3;
    outcome.first_install = first;
    return FontTaskOutcome{std::move(outcome)};
  }

  // Declared before the app so that it is constructed first and destroyed last; the temporary
  // folders outlast the state that points into them.
  HermeticHome home_;
  TuiApp app_;
};

TEST_F(FontTaskAnswer, InstalledRescansSelectsAndOpensTheGuidanceOnlyWhenFlagged) {
  install_font("1", "a.ttf");
  const fs::path b = install_font("2", "b.ttf");
  for (bool first : {false, true}) {
    SCOPED_TRACE(first ? "first install" : "later install");
    // These three are reset on each pass, so the second one cannot succeed on values left behind
    // by the first.
    app_.first_install_notice = false;
    app_.selected_installed_font = 0;
    app_.codepoint_usage.reset();
    apply_font_task_outcome(app_, installed(b, first));
    EXPECT_EQ(app_.status, "installed font to " + b.string());
    ASSERT_EQ(app_.installed_fonts.size(), 2u);
    // The selection moved from 0 to b.ttf at index 1, so it was found by the installed path in the
    // freshly scanned list.
    EXPECT_EQ(app_.selected_installed_font, 1u);
    EXPECT_TRUE(app_.codepoint_usage.has_value());
    EXPECT_EQ(app_.installed_ttf, b);
    ASSERT_TRUE(app_.font_artifacts.outputs.has_value());
    EXPECT_EQ(app_.font_artifacts.outputs->glyph_count, 3u);
    EXPECT_EQ(app_.font_artifacts.sample_text, "sample");
    EXPECT_EQ(app_.first_install_notice, first);
  }
  // A path no listed font has leaves the selection where it was.
  app_.selected_installed_font = 0;
  // The sample path was never written and has no record, so no entry can match it. The index must
  // then stay put instead of jumping to some default.
  apply_font_task_outcome(app_, installed(home_.root() / "other.ttf", false));
  EXPECT_EQ(app_.selected_installed_font, 0u);
}

TEST_F(FontTaskAnswer, FollowUpFailuresJoinTheStatusLine) {
  const fs::path missing = home_.root() / "gone";
  // The expected texts come from the same functions the refresh depends on, so the test does not
  // have to spell out messages that can vary by system.
  const std::string scan_error = discover_projects(missing).error().message();
  const fs::path manifest = home_.work() / "demo" / "tallowick.toml";
  const std::string load_error = load_project_with_overrides(manifest, {}).error().message();

  // With no project open and a missing workspace, the scan is the sole follow-up step that can
  // fail here. The install itself succeeded, so its message comes first and the failure is
  // appended.
  app_.workspace_root = missing;
  apply_font_task_outcome(app_, installed(home_.root() / "x.ttf", true));
  EXPECT_EQ(app_.status, "installed font to " + (home_.root() / "x.ttf").string() +
                             "; refresh failed: " + scan_error);
  EXPECT_TRUE(app_.first_install_notice);  // the guidance opens all the same

  apply_font_task_outcome(app_, FontTaskOutcome{FontTaskOutcome::Done{"uninstalled a.ttf"}});
  EXPECT_EQ(app_.status, "uninstalled a.ttf; refresh failed: " + scan_error);

  // Now the scan works again but the manifest does not exist, which moves the failure to the
  // reload and changes the suffix.
  app_.workspace_root = home_.work();
  app_.active_manifest = manifest;
  app_.manifest_path = manifest;
  apply_font_task_outcome(app_, FontTaskOutcome{FontTaskOutcome::Done{"uninstalled a.ttf"}});
  EXPECT_EQ(app_.status, "uninstalled a.ttf; reload failed: " + load_error);

  // Closing the project removes the last source of failure, so the message stands alone.
  app_.active_manifest.reset();
  apply_font_task_outcome(app_,
                          FontTaskOutcome{FontTaskOutcome::Done{"font already absent: a.ttf"}});
  EXPECT_EQ(app_.status, "font already absent: a.ttf");
  EXPECT_TRUE(app_.codepoint_usage.has_value());
}

TEST_F(FontTaskAnswer, FailedShowsGuardrailAdviceOrTheText) {
  app_.active_manifest = "/p/demo/tallowick.toml";
  app_.manifest_path = "/p/demo/tallowick.toml";
  // A failure text recognised as a blocked install is replaced by advice. The suggested command
  // names the open project's manifest, in quotes.
  apply_font_task_outcome(
      app_, FontTaskOutcome{FontTaskOutcome::Failed{"blocked install for /x/font.ttf"}});
  EXPECT_EQ(app_.status,
            "incompatible artifact detected: install path is occupied by an incompatible "
            "filesystem artifact. run `tallowick doctor --repair --manifest "
            "\"/p/demo/tallowick.toml\"` then retry.");
  // A text matching none of the known patterns is shown as it is, so ordinary build errors are not
  // hidden behind repair advice.
  apply_font_task_outcome(app_,
                          FontTaskOutcome{FontTaskOutcome::Failed{"failed to build the font"}});
  EXPECT_EQ(app_.status, "failed to build the font");

  // Without an open project the command has no manifest to name and drops that option. The
  // collision text also selects a different explanation from the blocked path above.
  app_.active_manifest.reset();
  apply_font_task_outcome(app_, FontTaskOutcome{FontTaskOutcome::Failed{
                                    "hash collision while installing immutable artifact"}});
  EXPECT_EQ(app_.status,
            "incompatible artifact detected: installed font artifact does not match expected "
            "immutable content. run `tallowick doctor --repair` then retry.");
}

TEST(ProjectSwitchAnswer, AnotherProjectRaisesTheBannerTheSameOneDoesNot) {
  TuiApp app;
  app.projects = {HomeProjectEntry{"/w/alpha/tallowick.toml", "alpha", std::nullopt},
                  HomeProjectEntry{"/w/beta/tallowick.toml", "beta", std::nullopt}};
  app.active_manifest = "/w/alpha/tallowick.toml";
  app.manifest_path = "/w/alpha/tallowick.toml";
  app.config.font_name = "Alpha Font";
  // Far beyond the two sources of the project about to be opened, so the switch has to bring the
  // row back into range.
  app.selected_row = 40;

  // Kept as a named value because it is copied into three answers below, each applied to a
  // different starting state.
  ProjectSwitchState beta{"/w/beta/tallowick.toml",
                          loaded_state("/w/beta", "Beta Font", {"a.png", "b.png"})};
  apply_project_switch_outcome(app, ProjectSwitchOutcome{ProjectSwitchOutcome::Loaded{beta}},
                               kStart);
  EXPECT_EQ(app.status, "opened project `Beta Font`");
  EXPECT_EQ(app.active_manifest, fs::path("/w/beta/tallowick.toml"));
  EXPECT_EQ(app.manifest_path, fs::path("/w/beta/tallowick.toml"));
  EXPECT_EQ(app.project_root, fs::path("/w/beta"));
  EXPECT_EQ(app.config.font_name, "Beta Font");
  EXPECT_EQ(app.glyph_entries.size(), 2u);
  EXPECT_EQ(app.source_count, 2u);
  EXPECT_EQ(app.images_signature, 77u);
  // The scan time is the instant passed in by the caller, not a fresh clock reading, which is why
  // it can be compared exactly.
  EXPECT_EQ(app.images_scanned_at, kStart);
  EXPECT_EQ(app.installed_ttf, fs::path("/w/beta/installed.ttf"));
  EXPECT_EQ(app.pipeline_log_path, fs::path("/w/beta/debug/pipeline.log"));
  // Beta is found by its manifest path at index 1 of the project list.
  EXPECT_EQ(app.selected_project, 1u);
  EXPECT_LT(app.selected_row, 2u);
  ASSERT_TRUE(app.notice.has_value());
  // The banner speaks of projects by name, "alpha" and "beta", while the status line uses the font
  // name.
  EXPECT_EQ(app.notice->from, "alpha");
  EXPECT_EQ(app.notice->to, "beta");
  EXPECT_EQ(app.notice->shown_at, kStart);

  // Cleared so that the next check can tell a banner raised by the second answer from the one
  // already shown. Reopening the same manifest updates the status but counts as no change.
  app.notice.reset();
  apply_project_switch_outcome(app, ProjectSwitchOutcome{ProjectSwitchOutcome::Loaded{beta}},
                               kStart + 1s);
  EXPECT_EQ(app.status, "opened project `Beta Font`");
  EXPECT_FALSE(app.notice.has_value());

  // A manifest without a folder, not on the list: the root is "." and the
  // selection is clamped to the last project.
  app.selected_project = 9;
  apply_project_switch_outcome(app,
                               ProjectSwitchOutcome{ProjectSwitchOutcome::Loaded{ProjectSwitchState{
                                   "tallowick.toml", loaded_state(".", "Bare", {})}}},
                               kStart + 2s);
  EXPECT_EQ(app.project_root, fs::path("."));
  EXPECT_EQ(app.selected_project, 1u);
  ASSERT_TRUE(app.notice.has_value());

  // An empty list has no last index to clamp to, so the selection must come out as 0 rather than
  // wrap around from size minus one.
  app.projects.clear();
  app.active_manifest.reset();
  app.notice.reset();
  apply_project_switch_outcome(app, ProjectSwitchOutcome{ProjectSwitchOutcome::Loaded{beta}},
                               kStart + 3s);
  EXPECT_EQ(app.selected_project, 0u);
  ASSERT_TRUE(app.notice.has_value());  // no project was open: that is a change too
  EXPECT_EQ(app.notice->from, "none");
}

TEST(ProjectSwitchAnswer, FailureShowsAdviceOrText) {
  TuiApp app;
  app.active_manifest = "/w/alpha/tallowick.toml";
  app.manifest_path = "/w/alpha/tallowick.toml";
  app.config.font_name = "Alpha";
  apply_project_switch_outcome(
      app,
      ProjectSwitchOutcome{ProjectSwitchOutcome::Failed{"failed to read /w/beta/tallowick.toml"}},
      kStart);
  EXPECT_EQ(app.status, "failed to read /w/beta/tallowick.toml");
  // A failed switch leaves the old project open, so its manifest path is still in place.
  EXPECT_EQ(app.manifest_path, fs::path("/w/alpha/tallowick.toml"));
  // The advice names alpha, the project still open, because the failure answer carries just a text
  // and no path of its own.
  apply_project_switch_outcome(
      app, ProjectSwitchOutcome{ProjectSwitchOutcome::Failed{"unsupported glyph lock version 9"}},
      kStart);
  EXPECT_EQ(app.status,
            "incompatible artifact detected: project metadata is incompatible with the current "
            "guardrails. run `tallowick doctor --repair --manifest \"/w/alpha/tallowick.toml\"` "
            "then retry.");
}

TEST(CreateAnimationAnswer, CreatedTakesTheProjectOverAndPrunesExpandedRows) {
  TuiApp app;
  app.active_manifest = "/w/p/tallowick.toml";
  app.manifest_path = "/w/p/tallowick.toml";
  // In each set one entry survives in the new state and one does not: grid.png is still a source
  // and walk is still an animation, while gone.png and old have disappeared.
  app.expanded_compositions = {"grid.png", "gone.png"};
  app.expanded_animations = {"walk", "old"};
  // A setup in progress, the earlier error and the oversized row are all leftovers that a
  // successful creation is expected to clear or correct.
  app.animation_setup.state = AnimationSetupState::Configure{};
  app.workflow_error = "earlier";
  app.selected_row = 99;

  LoadedProjectState state = loaded_state("/w/p", "P", {"grid.png", "x.png"});
  state.config.animations.resize(1);
  state.config.animations[0].name = "walk";
  // With 0 the message is plain, and with 3 it mentions the copies made. The second pass starts
  // from the state the first one left, so it mainly proves the wording and that applying an answer
  // twice does no harm.
  for (uint64_t duplicated : {0u, 3u}) {
    SCOPED_TRACE(duplicated);
    apply_create_animation_outcome(app,
                                   CreateAnimationOutcome{CreateAnimationOutcome::Created{
                                       AnimationCreated{"walk", state, duplicated}}},
                                   kStart);
    EXPECT_EQ(app.status, duplicated == 0 ? std::string("created animation `walk`")
                                          : "created animation `walk` (auto-duplicated 3 "
                                            "frame(s) for grid config conflicts)");
    EXPECT_EQ(app.expanded_compositions, std::set<std::string>{"grid.png"});
    EXPECT_EQ(app.expanded_animations, std::set<std::string>{"walk"});
    EXPECT_EQ(app.animation_setup, AnimationSetupState{});
    EXPECT_FALSE(app.workflow_error.has_value());
    EXPECT_EQ(app.source_count, 2u);
    EXPECT_EQ(app.images_scanned_at, kStart);
    EXPECT_EQ(app.pipeline_log_path, fs::path("/w/p/debug/pipeline.log"));
    // The new state holds two sources and one animation, so row 99 has to end up below 3.
    EXPECT_LT(app.selected_row, 3u);
  }
}

TEST(CreateAnimationAnswer, FailureGoesToTheWorkflowErrorAndTheStatus) {
  TuiApp app;
  app.active_manifest = "/w/p/tallowick.toml";
  app.manifest_path = "/w/p/tallowick.toml";
  // The same failure is stored in two forms: the bare text in the status, and with a prefix in the
  // workflow error.
  apply_create_animation_outcome(
      app, CreateAnimationOutcome{CreateAnimationOutcome::Failed{"animation name is taken"}},
      kStart);
  EXPECT_EQ(app.status, "animation name is taken");
  EXPECT_EQ(app.workflow_error, "failed to create animation: animation name is taken");
  apply_create_animation_outcome(
      app, CreateAnimationOutcome{CreateAnimationOutcome::Failed{"glyph lock contains junk"}},
      kStart);
  // The advice replaces the raw text before the prefix is added, so the workflow error contains
  // the advice and not the message about the glyph lock.
  const std::string advice =
      "incompatible artifact detected: project metadata is incompatible with the current "
      "guardrails. run `tallowick doctor --repair --manifest \"/w/p/tallowick.toml\"` then "
      "retry.";
  EXPECT_EQ(app.status, advice);
  EXPECT_EQ(app.workflow_error, "failed to create animation: " + advice);
}

}  // namespace
}  // namespace tallowick
