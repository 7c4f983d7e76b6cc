// The whole build (sources to fonts, map, sample and previews) of 1,000
// generated sources, next to decoding the same sources alone on one thread.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWICK_BENCH=ON
//   cmake --build build/bench --target build_bench
//   build/bench/bench/build_bench                       # all cores
//   taskset -c 0 build/bench/bench/build_bench          # one core
//   build/bench/bench/build_bench --benchmark_filter=png512   # one kind (peak memory is per
//   process)
//
// Counters: glyphs per second, and the process's peak resident memory so far.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "font_build/build_driver.h"
#include "imaging/raster.h"
#include "media/image_pipeline.h"
#include "project/source_images.h"

namespace {

namespace fs = std::filesystem;
using namespace tallowick;

constexpr int kSources = 1000;

fs::path g_root;  // removed at exit

fs::path bench_root() {
  static const fs::path root = [] {
    fs::path dir =
        fs::temp_directory_path() / ("tallowick-build-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "home");
    // The build reserves its range in the user's managed font folder: keep it here.
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
    ::unsetenv("TALLOWICK_DEBUG");
    g_root = dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_root, ec);
    });
    return dir;
  }();
  return root;
}

void write_bytes(const fs::path& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<long>(size));
}

// A filled ring whose place and size depend on the index, on transparency.
void write_png_source(const fs::path& path, uint32_t size, int index) {
  RgbaImage image{size, size, std::vector<uint8_t>(size_t{size} * size * 4, 0)};
  const double cx = size * (0.3 + 0.4 * ((index * 37) % 100) / 100.0);
  const double cy = size * (0.3 + 0.4 * ((index * 61) % 100) / 100.0);
  const double outer = size * (0.15 + 0.1 * ((index * 13) % 10) / 10.0);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      if (d < outer && d > outer * 0.4) image.pixels[(size_t{y} * size + x) * 4 + 3] = 255;
    }
  }
  const auto png = encode_image(image, ImageFormat::Png);
  if (!png) std::abort();
  write_bytes(path, png->data(), png->size());
}

void write_svg_source(const fs::path& path, int index) {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">"
      "<circle cx=\"" +
      std::to_string(30 + index % 40) + "\" cy=\"50\" r=\"" + std::to_string(10 + index % 20) +
      "\" fill=\"black\"/>"
      "<rect x=\"10\" y=\"" +
      std::to_string(5 + index % 30) + "\" width=\"30\" height=\"20\"/></svg>";
  write_bytes(path, svg.data(), svg.size());
}

// The project of one kind of source, generated on first use.
const ProjectConfig& project_of(const std::string& kind) {
  static std::map<std::string, ProjectConfig> projects;
  auto it = projects.find(kind);
  if (it != projects.end()) return it->second;
  ProjectConfig p;
  p.root = bench_root() / kind;
  p.project_id = "bench" + kind;
  p.input_dir = p.root / "images";
  p.out_dir = p.root / "build";
  p.font_name = "Bench " + kind;
  p.glyph_size = 64;
  p.threshold = 128;
  p.codepoint_start = 0xF0000;
  fs::create_directories(p.input_dir);
  for (int i = 0; i < kSources; ++i) {
    const std::string stem = "s" + std::to_string(10000 + i);
    if (kind == "svg") {
      write_svg_source(p.input_dir / (stem + ".svg"), i);
    } else {
      write_png_source(p.input_dir / (stem + ".png"), kind == "png64" ? 64 : 512, i);
    }
  }
  return projects.emplace(kind, p).first->second;
}

void report(benchmark::State& state, size_t glyphs) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["glyphs_per_s"] = benchmark::Counter(
      static_cast<double>(glyphs), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_DecodeOnly(benchmark::State& state, const std::string& kind) {
  const ProjectConfig& project = project_of(kind);
  const auto sources = collect_source_images(project.input_dir);
  if (!sources) std::abort();
  for (auto _ : state) {
    for (const fs::path& source : *sources) {
      auto image = load_source_rgba(source, project.glyph_size);
      if (!image) std::abort();
      benchmark::DoNotOptimize(image->pixels.data());
    }
  }
  report(state, sources->size());
}

void BM_Build(benchmark::State& state, const std::string& kind) {
  const ProjectConfig& project = project_of(kind);
  uint64_t glyphs = 0;
  for (auto _ : state) {
    const auto built = build_project(project, false);
    if (!built) {
      state.SkipWithError(built.error().full_text().c_str());
      return;
    }
    glyphs = built->glyph_count;
  }
  report(state, glyphs);
}

}  // namespace

BENCHMARK_CAPTURE(BM_DecodeOnly, png64, std::string("png64"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Build, png64, std::string("png64"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeOnly, png512, std::string("png512"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Build, png512, std::string("png512"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeOnly, svg, std::string("svg"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Build, svg, std::string("svg"))->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
