// The BDF text of 1,000 and 5,000 glyphs of 64 x 64 pixels, a step a build takes
// on one thread after every glyph is made.
//
//   cmake --build build/rel --target bdf_bench && build/rel/bench/bdf_bench
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "font_build/bdf_writer.h"

namespace {

using namespace tallowick;

std::vector<FontGlyph> glyphs(size_t count) {
  std::vector<FontGlyph> out;
  uint32_t state = 1;
  for (size_t i = 0; i < count; ++i) {
    FontGlyph g{fmt::format("s{}", 10000 + i),
                static_cast<uint32_t>(0xF0000 + i),
                {std::vector<uint8_t>(64 * 64), 64, 64}};
    for (uint8_t& pixel : g.bitmap.bytes) {
      state = state * 1664525u + 1013904223u;
      pixel = (state >> 29) < 3 ? 1 : 0;
    }
    out.push_back(std::move(g));
  }
  return out;
}

void bdf(benchmark::State& state) {
  const std::vector<FontGlyph> font = glyphs(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto text = bdf_text("Bench Font", 64, font);
    benchmark::DoNotOptimize(text);
  }
  state.counters["glyphs_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(bdf)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
