// Fitting's resampling alone: one channel, Lanczos3, at the sizes a build of
// small icons asks for (a cropped source up to a 64-pixel glyph, and a 4x SVG
// canvas down to it). The weights of each size are kept between calls, as in
// a build whose sources share their sizes.
//
//   cmake --build build/rel --target resample_bench && build/rel/bench/resample_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "imaging/resample.h"

namespace {

using namespace tallowick;

void lanczos(benchmark::State& state) {
  const auto sw = static_cast<uint32_t>(state.range(0));
  const auto sh = static_cast<uint32_t>(state.range(1));
  const auto dw = static_cast<uint32_t>(state.range(2));
  const auto dh = static_cast<uint32_t>(state.range(3));
  std::vector<uint8_t> src(size_t{sw} * sh);
  uint32_t seed = 1;
  for (uint8_t& v : src) {
    seed = seed * 1664525u + 1013904223u;
    v = (seed >> 30) == 0 ? 255 : 0;
  }
  for (auto _ : state) {
    auto out = resample(src, sw, sh, 1, dw, dh, ResampleFilter::Lanczos3);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(lanczos)
    ->Args({30, 30, 64, 64})
    ->Args({45, 30, 64, 43})
    ->Args({150, 150, 64, 64})
    ->Args({200, 120, 64, 38})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
