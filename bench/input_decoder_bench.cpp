// Input decoding throughput: a 10 MB bracketed paste (file paths with
// non-ASCII names, the way a drop of many files arrives) fed in the 64 KiB
// reads the terminal backend makes, and the same paste fed in 16-byte reads.
// Time grows linearly with the paste; bytes per second is the figure to read.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "term/input_decoder.h"

namespace {

using tallowick::term::Event;
using tallowick::term::InputDecoder;

std::string paste_stream(size_t size) {
  std::string text;
  text.reserve(size + 64);
  for (int i = 0; text.size() < size; ++i) {
    text += "'/home/user/Pictures/\xC3\xA9t\xC3\xA9 2024/image-";
    text += std::to_string(i);
    text += ".png' ";
  }
  return "\x1b[200~" + text + "\x1b[201~";
}

void decode_in_reads(benchmark::State& state) {
  static const std::string stream = paste_stream(10u << 20);
  const size_t read_size = static_cast<size_t>(state.range(0));
  const InputDecoder::Instant now{};
  for (auto _ : state) {
    InputDecoder decoder;
    std::vector<Event> events;
    for (size_t i = 0; i < stream.size(); i += read_size) {
      decoder.feed(std::string_view(stream).substr(i, read_size), now, events);
    }
    benchmark::DoNotOptimize(events);
    if (events.size() != 1) state.SkipWithError("expected one paste event");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(decode_in_reads)->Arg(64 * 1024)->Arg(16)->Unit(benchmark::kMillisecond);

// Typed keys and escape sequences, for the cost per event.
void decode_keys(benchmark::State& state) {
  std::string stream;
  for (int i = 0; i < 10000; ++i) stream += "ab\xC3\xA9\x1b[A\x1b[1;5C\x1b[97;5u\r";
  const InputDecoder::Instant now{};
  for (auto _ : state) {
    InputDecoder decoder;
    std::vector<Event> events;
    decoder.feed(stream, now, events);
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 10000 * 7));
}
BENCHMARK(decode_keys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
