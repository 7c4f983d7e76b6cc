// The tweak step's live preview of one 512 x 512 PNG source at a 32-pixel
// glyph with the grayscale settings on: the first, uncached preview (decode,
// grayscale, fit) against decoding alone, and the cached preview the step gets
// on every later frame while only the threshold changes (aim: far below the
// 5 ms frame budget).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "imaging/raster.h"
#include "media/image_pipeline.h"
#include "tui/app/app.h"
#include "tui/workflow/preview_bitmap.h"

namespace {

namespace fs = std::filesystem;
using namespace tallowick;

constexpr uint32_t kSide = 512;

struct Source {
  fs::path dir;
  fs::path png;

  Source() {
    dir = fs::temp_directory_path() / fmt::format("tallowick-preview-bench-{}", ::getpid());
    fs::create_directories(dir / "images");
    // A gray ring on white: opaque, with a content box to trim.
    RgbaImage img{kSide, kSide, std::vector<uint8_t>(size_t{4} * kSide * kSide, 255)};
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        const double d = std::hypot(x - 250.0, y - 270.0);
        if (d < 180 && d > 110) {
          uint8_t* p = &img.pixels[(size_t{y} * kSide + x) * 4];
          p[0] = static_cast<uint8_t>(x / 4);
          p[1] = static_cast<uint8_t>(y / 4);
          p[2] = 40;
        }
      }
    }
    const auto bytes = encode_image(img, ImageFormat::Png);
    png = dir / "images" / "ring.png";
    std::ofstream(png, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
  }
  ~Source() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Source& source() {
  static const Source s;
  return s;
}

TuiApp tweak_state() {
  TuiApp app;
  app.config.root = source().dir;
  app.config.input_dir = source().dir / "images";
  app.config.glyph_size = 32;
  app.workflow_step = HomeWorkflowStep::Tweak;
  app.tweak_grayscale = true;
  app.tweak_brightness = -5;
  app.tweak_contrast = 10;
  app.tweak_gamma_percent = 120;
  return app;
}

void BM_PreviewUncached(benchmark::State& state) {
  TuiApp app = tweak_state();
  for (auto _ : state) {
    app.preview_cache.entries.clear();
    benchmark::DoNotOptimize(load_preview_bitmap(app, source().png));
  }
}
BENCHMARK(BM_PreviewUncached)->Unit(benchmark::kMillisecond);

void BM_DecodeOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load_source_rgba(source().png, 32));
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

void BM_PreviewCached(benchmark::State& state) {
  TuiApp app = tweak_state();
  (void)load_preview_bitmap(app, source().png);
  for (auto _ : state) {
    ++app.tweak_threshold;  // the threshold is not part of the key
    benchmark::DoNotOptimize(load_preview_bitmap(app, source().png));
  }
}
BENCHMARK(BM_PreviewCached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
