// The installed-font scan of the Home page with 50 installed fonts of built
// projects, each with its sample rows and two animations: the scan runs on the
// UI thread after every install, uninstall, rescan and project creation and
// rereads everything (the workspace's projects, every install record, each
// font's project manifest, glyph map and sample). The aim is well under 100 ms.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWICK_BENCH=ON
//   cmake --build build/bench --target installed_fonts_scan_bench
//   build/bench/bench/installed_fonts_scan_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "installed_fonts_bench_fixture.h"
#include "tui/app/app.h"
#include "tui/model/installed_fonts.h"

namespace {

using namespace tallowick;

void BM_InstalledFontScan(benchmark::State& state) {
  const bench::InstalledFontsHome& home = bench::installed_fonts_home();
  TuiApp app;
  app.workspace_root = home.workspace;
  for (auto _ : state) {
    if (!scan_installed_fonts(app)) std::abort();
  }
  // Every font is listed from its project, with both animations.
  if (app.installed_fonts.size() != bench::kInstalledFonts) std::abort();
  for (const InstalledFontEntry& font : app.installed_fonts) {
    if (font.animation_lines.size() != 2 || font.sample_rows.empty()) std::abort();
  }
  state.counters["fonts"] = static_cast<double>(app.installed_fonts.size());
  state.counters["projects"] = static_cast<double>(app.projects.size());
}
BENCHMARK(BM_InstalledFontScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// One font's summary alone: its record found among the 50, its project read.
void BM_InstalledFontProjectInfo(benchmark::State& state) {
  const bench::InstalledFontsHome& home = bench::installed_fonts_home();
  const auto ttf = home.managed / "font-25.ttf";
  for (auto _ : state) {
    auto info = read_installed_font_project_info(home.managed, ttf);
    if (!info || !*info) std::abort();
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_InstalledFontProjectInfo)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
