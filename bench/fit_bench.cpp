// Decoding against fitting: 1,000 generated 512x512 PNG sources and 1,000 SVG
// sources, each fitted to a 64-pixel glyph on one thread. The "decode" runs only
// read and decode the same files, so the difference is the fitting overhead
// (coverage, trim, Lanczos3, centring, fingerprint).
//
// The GIF runs take an animated GIF of 150 solid 2048x2048 frames (made by
// ffmpeg, which stores each frame after the first as a small change over the
// canvas) apart into PNG frames as an import does, against ffmpeg writing the
// same frames as PNG (aim: within 2x of ffmpeg).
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
#include "media/frame_extract.h"
#include "media/image_pipeline.h"
#include "platform/process.h"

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

constexpr int kGifFrames = 150;

// The GIF of solid frames, made once; empty when ffmpeg cannot make it.
struct GifCorpus {
  fs::path dir = fs::temp_directory_path() / fmt::format("tallowick-gif-bench-{}", ::getpid());
  GifCorpus() { fs::create_directories(dir); }
  ~GifCorpus() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& solid_gif() {
  static const GifCorpus corpus;
  static const fs::path gif = [] {
    const fs::path path = corpus.dir / "solid.gif";
    auto made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=red:s=2048x2048:r=10", "-frames:v",
                             std::to_string(kGifFrames), path.string()});
    return made && made->success() ? path : fs::path();
  }();
  return gif;
}

void BM_GifToPngFrames(benchmark::State& state) {
  if (solid_gif().empty()) return state.SkipWithError("ffmpeg could not make the GIF");
  for (auto _ : state) {
    auto frames = extract_gif_frames(solid_gif(), kMaxExtractedFramesPerImport);
    if (!frames || frames->frames.size() != kGifFrames) return state.SkipWithError("failed");
  }
}

void BM_FfmpegGifToPngFrames(benchmark::State& state) {
  if (solid_gif().empty()) return state.SkipWithError("ffmpeg could not make the GIF");
  const fs::path out = solid_gif().parent_path() / "ffmpeg-frames";
  for (auto _ : state) {
    fs::create_directories(out);
    auto ran = run_process(
        {"ffmpeg", "-v", "error", "-y", "-i", solid_gif().string(), (out / "%06d.png").string()});
    if (!ran || !ran->success()) return state.SkipWithError("ffmpeg failed");
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_GifToPngFrames)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FfmpegGifToPngFrames)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FitPng)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeSvg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FitSvg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
