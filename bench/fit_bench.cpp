// Decoding against fitting: 1,000 generated 512x512 PNG sources and 1,000 SVG
// sources, each fitted to a 64-pixel glyph on one thread. The "decode" runs only
// read and decode the same files, so the difference is the fitting overhead
// (coverage, trim, Lanczos3, centring, fingerprint).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/raster.h"
#include "media/image_pipeline.h"

namespace {

namespace fs = std::filesystem;
using namespace tallowick;

constexpr int kSources = 1000;
constexpr uint32_t kSide = 512;
constexpr uint32_t kGlyph = 64;

struct Corpus {
  fs::path dir;
  std::vector<fs::path> png;
  std::vector<fs::path> svg;

  Corpus() {
    dir = fs::temp_directory_path() / fmt::format("tallowick-fit-bench-{}", ::getpid());
    fs::create_directories(dir);
    for (int i = 0; i < kSources; ++i) {
      // A dark ring of varying size and place on white: opaque mode, a content
      // box smaller than the frame, so trimming and scaling both do work.
      RgbaImage img{kSide, kSide, std::vector<uint8_t>(size_t{4} * kSide * kSide, 255)};
      const double cx = 160 + (i * 37) % 192;
      const double cy = 160 + (i * 53) % 192;
      const double r = 40 + (i * 29) % 110;
      for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
          const double d = std::hypot(x - cx, y - cy);
          if (d < r && d > r * 0.6) {
            uint8_t* p = &img.pixels[(size_t{y} * kSide + x) * 4];
            p[0] = p[1] = p[2] = static_cast<uint8_t>((i * 7) % 60);
          }
        }
      }
      const auto bytes = encode_image(img, ImageFormat::Png);
      png.push_back(dir / fmt::format("source-{:04}.png", i));
      write(png.back(), std::string(bytes->begin(), bytes->end()));

      svg.push_back(dir / fmt::format("source-{:04}.svg", i));
      write(svg.back(),
            fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}">)"
                        R"(<circle cx="{}" cy="{}" r="{}" fill="none" stroke="black" )"
                        R"(stroke-width="{}"/><rect x="10" y="10" width="{}" height="30"/></svg>)",
                        100 + i % 50, 80 + i % 70, 50, 40, 10 + i % 25, 2 + i % 6, 20 + i % 40));
    }
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void per_source(benchmark::State& state) {
  state.counters["per_source"] = benchmark::Counter(
      kSources, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DecodePng(benchmark::State& state) {
  const auto& files = corpus().png;
  for (auto _ : state) {
    for (const auto& f : files) benchmark::DoNotOptimize(load_source_rgba(f, kGlyph));
  }
  per_source(state);
}

void BM_FitPng(benchmark::State& state) {
  const auto& files = corpus().png;
  for (auto _ : state) {
    for (const auto& f : files) {
      benchmark::DoNotOptimize(render_build_glyph(f, kGlyph, kGlyph, "s", FitMode::TrimContent));
    }
  }
  per_source(state);
}

void BM_DecodeSvg(benchmark::State& state) {
  const auto& files = corpus().svg;
  for (auto _ : state) {
    for (const auto& f : files) benchmark::DoNotOptimize(load_source_rgba(f, kGlyph));
  }
  per_source(state);
}

void BM_FitSvg(benchmark::State& state) {
  const auto& files = corpus().svg;
  for (auto _ : state) {
    for (const auto& f : files) {
      benchmark::DoNotOptimize(render_build_glyph(f, kGlyph, kGlyph, "s", FitMode::TrimContent));
    }
  }
  per_source(state);
}

BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FitPng)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeSvg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FitSvg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
