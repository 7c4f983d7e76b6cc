// The whole build (sources to fonts, map, sample and previews) of 100, 1,000
// and 5,000 generated 64 x 64 sources (SVG and PNG), on every core and pinned
// to one core, next to decoding the same sources alone on one core; and the
// earlier 512 x 512 PNG case.
//
//   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWICK_BENCH=ON
//   cmake --build build/rel --target build_bench
//   build/rel/bench/build_bench                                  # every case
//   build/rel/bench/build_bench --benchmark_filter='build/png/1000/'
//   bench/build_bench.sh build/rel/bench/build_bench [OTHER]     # one process per case
//
// Times: wall ("Time") and the whole process's CPU time ("CPU"). Counters:
// glyphs per second and the process's peak resident memory so far, which is a
// figure for the case only when the case runs alone in its process (the script
// does that). TALLOWICK_BENCH_DATA names a folder that keeps the generated
// sources between runs; without it they are made in a temporary folder.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sched.h>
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

fs::path g_scratch;  // removed at exit when the data folder is temporary

fs::path bench_root() {
  static const fs::path root = [] {
    fs::path dir;
    if (const char* kept = std::getenv("TALLOWICK_BENCH_DATA"); kept && *kept) {
      dir = kept;
    } else {
      dir = fs::temp_directory_path() / ("tallowick-build-bench-" + std::to_string(::getpid()));
      g_scratch = dir;
      std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_scratch, ec);
      });
    }
    fs::create_directories(dir / "home");
    // The build reserves its range in the user's managed font folder: keep it here.
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
    ::unsetenv("TALLOWICK_DEBUG");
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
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
      "<circle cx=\"" +
      std::to_string(20 + index % 24) + "\" cy=\"32\" r=\"" + std::to_string(6 + index % 13) +
      "\" fill=\"black\"/>"
      "<rect x=\"6\" y=\"" +
      std::to_string(3 + index % 20) + "\" width=\"20\" height=\"13\"/></svg>";
  write_bytes(path, svg.data(), svg.size());
}

// The project of `count` sources of one kind ("svg", "png": 64 x 64; "png512"),
// generated on first use (or found complete in the kept data folder).
const ProjectConfig& project_of(const std::string& kind, int count) {
  static std::map<std::string, ProjectConfig> projects;
  const std::string name = kind + "-" + std::to_string(count);
  auto it = projects.find(name);
  if (it != projects.end()) return it->second;
  ProjectConfig p;
  p.root = bench_root() / name;
  p.project_id = "bench" + kind + std::to_string(count);
  p.input_dir = p.root / "images";
  p.out_dir = p.root / "build";
  p.font_name = "Bench " + name;
  p.glyph_size = 64;
  p.threshold = 128;
  p.codepoint_start = 0xF0000;
  if (!fs::exists(p.root / "complete")) {
    fs::remove_all(p.input_dir);
    fs::create_directories(p.input_dir);
    for (int i = 0; i < count; ++i) {
      const std::string stem = fmt::format("s{}", 10000 + i);
      if (kind == "svg") {
        write_svg_source(p.input_dir / (stem + ".svg"), i);
      } else {
        write_png_source(p.input_dir / (stem + ".png"), kind == "png512" ? 512 : 64, i);
      }
    }
    write_bytes(p.root / "complete", "", 0);
  }
  return projects.emplace(name, p).first->second;
}

// Pins the calling thread, and so the build's workers it starts, to the first
// processor it may use, for the life of this object.
class PinnedToOneCore {
 public:
  explicit PinnedToOneCore(bool pin) : pinned_(pin) {
    if (!pinned_) return;
    ::sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ::sched_setaffinity(0, sizeof(one), &one);
  }
  ~PinnedToOneCore() {
    if (pinned_) ::sched_setaffinity(0, sizeof(saved_), &saved_);
  }
  PinnedToOneCore(const PinnedToOneCore&) = delete;
  PinnedToOneCore& operator=(const PinnedToOneCore&) = delete;

 private:
  bool pinned_;
  cpu_set_t saved_{};
};

void report(benchmark::State& state, size_t glyphs) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["glyphs_per_s"] = benchmark::Counter(
      static_cast<double>(glyphs), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void decode_only(benchmark::State& state, const std::string& kind, int count) {
  const ProjectConfig& project = project_of(kind, count);
  const auto sources = collect_source_images(project.input_dir);
  if (!sources) std::abort();
  PinnedToOneCore pin(true);
  for (auto _ : state) {
    for (const fs::path& source : *sources) {
      auto image = load_source_rgba(source, project.glyph_size);
      if (!image) std::abort();
      benchmark::DoNotOptimize(image->pixels.data());
    }
  }
  report(state, sources->size());
}

void build(benchmark::State& state, const std::string& kind, int count, bool one_core) {
  const ProjectConfig& project = project_of(kind, count);
  PinnedToOneCore pin(one_core);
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

void register_cases() {
  auto timed = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
  };
  for (const std::string kind : {"svg", "png"}) {
    for (const int count : {100, 1000, 5000}) {
      const std::string name = kind + "/" + std::to_string(count);
      timed(benchmark::RegisterBenchmark(("build/" + name + "/all_cores").c_str(), build, kind,
                                         count, false));
      timed(benchmark::RegisterBenchmark(("build/" + name + "/one_core").c_str(), build, kind,
                                         count, true));
      timed(benchmark::RegisterBenchmark(("decode/" + name + "/one_core").c_str(), decode_only,
                                         kind, count));
    }
  }
  timed(benchmark::RegisterBenchmark("build/png512/1000/all_cores", build, "png512", 1000, false));
  timed(benchmark::RegisterBenchmark("decode/png512/1000/one_core", decode_only, "png512", 1000));
}

}  // namespace

int main(int argc, char** argv) {
  register_cases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
