// The Home page at 200 x 60 listing 50 installed fonts of built projects (their
// sample rows and two animations each, from a real scan), drawn frame after
// frame with the animation previews running: `draw_frame` into a fresh buffer,
// then the diff writer's bytes against the previous frame. Measured with the
// installed-font list focused on a font in the middle (the window follows it)
// and with the focus elsewhere. The aim is below 5 ms a frame.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWICK_BENCH=ON
//   cmake --build build/bench --target tui_home_frame_bench
//   build/bench/bench/tui_home_frame_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "installed_fonts_bench_fixture.h"
#include "term/buffer.h"
#include "term/diff_writer.h"
#include "term/frame.h"
#include "tui/app/app.h"
#include "tui/model/installed_fonts.h"
#include "tui/session/frame.h"

namespace {

using namespace tallowick;

constexpr term::Rect kScreen{0, 0, 200, 60};

TuiApp home_with_installed_fonts() {
  const bench::InstalledFontsHome& home = bench::installed_fonts_home();
  TuiApp app;
  app.workspace_root = home.workspace;
  if (!scan_installed_fonts(app)) std::abort();
  if (app.installed_fonts.size() != bench::kInstalledFonts) std::abort();
  app.codepoint_usage = InstalledCodepointUsage{131072, 1200, 1500, 128372};
  app.started_at = std::chrono::steady_clock::now();
  return app;
}

void run_frames(benchmark::State& state, TuiApp& app) {
  term::Buffer previous(kScreen);
  term::Buffer next(kScreen);
  std::size_t bytes = 0;
  for (auto _ : state) {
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

void BM_HomeFrameInstalledFontsFocused(benchmark::State& state) {
  TuiApp app = home_with_installed_fonts();
  app.welcome_focus = WelcomeFocus::InstalledFontList;
  app.selected_installed_font = 25;
  app.installed_font_row = app.installed_fonts[25].sample_rows.size() + 1;  // the grid animation
  run_frames(state, app);
}
BENCHMARK(BM_HomeFrameInstalledFontsFocused)->Unit(benchmark::kMicrosecond);

void BM_HomeFrameInstalledFontsUnfocused(benchmark::State& state) {
  TuiApp app = home_with_installed_fonts();
  app.welcome_focus = WelcomeFocus::ProjectList;
  run_frames(state, app);
}
BENCHMARK(BM_HomeFrameInstalledFontsUnfocused)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
