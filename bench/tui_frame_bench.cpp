// One pass of the terminal UI's drawing on a 200 x 60 terminal: `draw_frame`
// into a fresh buffer, then the diff writer's bytes against the previous
// frame. The Home page lists 200 projects and the open project has 1,000
// glyphs. Measured frame after frame with nothing changed, and with the font
// task's and the project switch's spinners turning every frame, and with all
// five task slots busy and polled before every frame. The frame
// must draw well inside the main loop's 33 ms tick; the aim is below 5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "base/channel.h"
#include "term/buffer.h"
#include "term/diff_writer.h"
#include "term/frame.h"
#include "tui/app/app.h"
#include "tui/jobs/slots.h"
#include "tui/session/frame.h"

namespace {

using namespace tallowick;

constexpr term::Rect kScreen{0, 0, 200, 60};

TuiApp home_with_projects() {
  TuiApp app;
  const std::filesystem::path workspace = std::filesystem::temp_directory_path() / "tw-bench-ws";
  app.workspace_root = workspace;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "project-" + std::to_string(i);
    app.projects.push_back(
        {workspace / name / "tallowick.toml", "Project font " + std::to_string(i),
         i % 17 == 5 ? std::optional<std::string>("malformed manifest") : std::nullopt});
  }
  app.active_manifest = app.projects[42].manifest_path;
  app.selected_project = 42;
  app.welcome_focus = WelcomeFocus::ProjectList;
  app.config.root = workspace / "project-42";
  app.config.out_dir = app.config.root / "build";
  app.config.font_name = "Project font 42";
  app.glyph_entries.resize(1000);
  for (std::size_t i = 0; i < app.glyph_entries.size(); ++i) {
    app.glyph_entries[i].source_key = "glyph-" + std::to_string(i) + ".png";
  }
  app.source_count = 1000;
  app.status = "loaded 1000 glyphs from " + (app.config.root / "images").string();
  return app;
}

// Starts both spinners: a font install and a switch to project 7.
void start_tasks(TuiApp& app) {
  auto [font_sender, font_receiver] = make_channel<FontTaskOutcome>();
  app.install_task.receiver = std::move(font_receiver);
  auto [switch_sender, switch_receiver] = make_channel<ProjectSwitchOutcome>();
  app.project_switch_task.receiver = std::move(switch_receiver);
  app.project_switch_task.target = app.projects[7].manifest_path;
}

void run_frames(benchmark::State& state, TuiApp& app, bool turn_spinners) {
  term::Buffer previous(kScreen);
  term::Buffer next(kScreen);
  std::size_t bytes = 0;
  uint8_t phase = 0;
  for (auto _ : state) {
    if (turn_spinners) {
      phase = static_cast<uint8_t>((phase + 1) % 4);
      app.install_task.spinner_phase = phase;
      app.project_switch_task.spinner_phase = phase;
    }
    next.reset();
    term::Frame frame(next);
    draw_frame(frame, app);
    std::string out = term::render_diff(previous, next);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
    std::swap(previous, next);
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

void BM_HomeFrameUnchanged(benchmark::State& state) {
  TuiApp app = home_with_projects();
  run_frames(state, app, false);
}
BENCHMARK(BM_HomeFrameUnchanged)->Unit(benchmark::kMicrosecond);

void BM_HomeFrameSpinnersTurning(benchmark::State& state) {
  TuiApp app = home_with_projects();
  start_tasks(app);
  run_frames(state, app, true);
}
BENCHMARK(BM_HomeFrameSpinnersTurning)->Unit(benchmark::kMicrosecond);

void BM_HomeFrameDebugPanelVerbose(benchmark::State& state) {
  TuiApp app = home_with_projects();
  app.debug_mode = true;
  app.verbose_paths = true;
  app.pipeline_log_path = app.config.root / "debug/pipeline.log";
  for (int i = 0; i < 6; ++i) {
    app.debug_log_lines.push_back("[1765700000000 #0000" + std::to_string(i) +
                                  "] build.source: glyph-" + std::to_string(i) + ".png");
  }
  start_tasks(app);
  run_frames(state, app, true);
}
BENCHMARK(BM_HomeFrameDebugPanelVerbose)->Unit(benchmark::kMicrosecond);

// Makes `slot` busy with a job that never answers while the returned sender lives.
template <class Message>
Sender<Message> keep_busy(TaskSlot<Message>& slot, Instant now) {
  auto [sender, receiver] = make_channel<Message>();
  slot.receiver.emplace(std::move(receiver));
  slot.spinner_since = now;
  return std::move(sender);
}

// All five task slots busy: each pass polls every slot (a spinner step and
// one empty read each, as the main loop does) and then draws the frame.
void BM_HomeFrameAllSlotsBusy(benchmark::State& state) {
  TuiApp app = home_with_projects();
  Instant now = std::chrono::steady_clock::now();
  Sender<FontTaskOutcome> install = keep_busy(app.install_task, now);
  Sender<ProjectSwitchOutcome> project_switch = keep_busy(app.project_switch_task, now);
  app.project_switch_task.target = app.projects[7].manifest_path;
  Sender<MediaImportOutcome> media_import = keep_busy(app.media_import_task, now);
  Sender<ImportOutcome> file_import = keep_busy(app.file_import_task, now);
  Sender<CreateAnimationOutcome> create_animation = keep_busy(app.create_animation_task, now);
  term::Buffer previous(kScreen);
  term::Buffer next(kScreen);
  for (auto _ : state) {
    now += std::chrono::milliseconds(33);
    poll_task_slots(app, now);
    next.reset();
    term::Frame frame(next);
    draw_frame(frame, app);
    std::string out = term::render_diff(previous, next);
    benchmark::DoNotOptimize(out);
    std::swap(previous, next);
  }
}
BENCHMARK(BM_HomeFrameAllSlotsBusy)->Unit(benchmark::kMicrosecond);

// The polling alone, five busy slots per pass.
void BM_PollAllSlotsBusy(benchmark::State& state) {
  TuiApp app;
  Instant now = std::chrono::steady_clock::now();
  Sender<FontTaskOutcome> install = keep_busy(app.install_task, now);
  Sender<ProjectSwitchOutcome> project_switch = keep_busy(app.project_switch_task, now);
  Sender<MediaImportOutcome> media_import = keep_busy(app.media_import_task, now);
  Sender<ImportOutcome> file_import = keep_busy(app.file_import_task, now);
  Sender<CreateAnimationOutcome> create_animation = keep_busy(app.create_animation_task, now);
  for (auto _ : state) {
    now += std::chrono::milliseconds(33);
    poll_task_slots(app, now);
    benchmark::DoNotOptimize(app.install_task.spinner_phase);
  }
}
BENCHMARK(BM_PollAllSlotsBusy)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
