// The creation workflow's tweak step on a 200 x 60 terminal: the Home page
// with the pop-up over it, previewing one 512 x 512 PNG source at a 64-pixel
// glyph with grayscale on. One pass draws the whole frame into a fresh buffer
// and renders the diff writer's bytes, as the main loop does on every pass
// while keys change the threshold.
//
// - Cached: the preview's coverage comes from the cache; each pass moves the
//   threshold by one, so thresholding, cutting and half-block sampling run
//   every time (aim: below 5 ms per frame).
// - Uncached: the first frame after the source or a grayscale setting changed
//   (decode, grayscale, fit, then the frame); the cache is emptied before each
//   pass. Compare with the decode alone.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/raster.h"
#include "imaging/rgba_image.h"
#include "media/image_pipeline.h"
#include "term/buffer.h"
#include "term/diff_writer.h"
#include "term/frame.h"
#include "tui/app/app.h"
#include "tui/session/frame.h"

namespace {

using namespace tallowick;
namespace fs = std::filesystem;

constexpr term::Rect kScreen{0, 0, 200, 60};
constexpr uint32_t kSide = 512;

// A temporary project folder with images/source.png: a dark ring with a
// soft gradient on white, so the fit has content to trim and the grayscale
// has work on every pixel.
struct Source {
  fs::path root;

  Source() {
    root = fs::temp_directory_path() / fmt::format("tallowick-tweak-bench-{}", ::getpid());
    fs::create_directories(root / "images");
    RgbaImage image{kSide, kSide, std::vector<uint8_t>(std::size_t{4} * kSide * kSide, 255)};
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        const double d = std::hypot(x - 256.0, y - 240.0);
        if (d < 200 && d > 90) {
          uint8_t* p = &image.pixels[(std::size_t{y} * kSide + x) * 4];
          p[0] = static_cast<uint8_t>(x / 3);
          p[1] = static_cast<uint8_t>(y / 3);
          p[2] = 30;
        }
      }
    }
    const auto bytes = encode_image(image, ImageFormat::Png);
    std::ofstream(root / "images" / "source.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
  }
  ~Source() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Source& source() {
  static const Source s;
  return s;
}

// A glyph workflow in its tweak step over the one source, on Home.
TuiApp tweak_step() {
  TuiApp app;
  const fs::path root = source().root;
  app.active_manifest = root / "tallowick.toml";
  app.manifest_path = *app.active_manifest;
  app.config.root = root;
  app.config.input_dir = root / "images";
  app.config.out_dir = root / "build";
  app.config.font_name = "Bench tweak";
  app.config.glyph_size = 64;
  app.config.threshold = 128;
  app.config.codepoint_start = 0xF0000;
  app.view = View::Welcome;
  app.workflow_step = HomeWorkflowStep::Tweak;
  app.workflow_kind = HomeWorkflowKind::Glyph;
  app.imported_sources = {"source.png"};
  app.reviewed_sources = {"source.png"};
  app.imported_count = 1;
  app.tweak_threshold = 128;
  app.tweak_grayscale = true;
  app.tweak_contrast = 10;
  app.tweak_focus = TweakControl::Threshold;
  app.status = "preview threshold set to 128 (default)";
  app.started_at = std::chrono::steady_clock::now();
  return app;
}

void draw_once(const TuiApp& app, term::Buffer& previous, term::Buffer& next) {
  next.reset();
  term::Frame frame(next);
  draw_frame(frame, app);
  std::string out = term::render_diff(previous, next);
  benchmark::DoNotOptimize(out);
  std::swap(previous, next);
}

void BM_TweakFrameCached(benchmark::State& state) {
  TuiApp app = tweak_step();
  term::Buffer previous(kScreen);
  term::Buffer next(kScreen);
  draw_once(app, previous, next);  // fills the cache
  for (auto _ : state) {
    app.tweak_threshold = static_cast<uint8_t>(96 + (app.tweak_threshold + 1) % 64);
    draw_once(app, previous, next);
  }
}
BENCHMARK(BM_TweakFrameCached)->Unit(benchmark::kMicrosecond);

void BM_TweakFrameUncached(benchmark::State& state) {
  TuiApp app = tweak_step();
  term::Buffer previous(kScreen);
  term::Buffer next(kScreen);
  for (auto _ : state) {
    app.preview_cache.entries.clear();
    draw_once(app, previous, next);
  }
}
BENCHMARK(BM_TweakFrameUncached)->Unit(benchmark::kMillisecond);

void BM_TweakSourceDecodeOnly(benchmark::State& state) {
  const fs::path png = source().root / "images" / "source.png";
  for (auto _ : state) {
    auto image = load_source_rgba(png, 64);
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_TweakSourceDecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
