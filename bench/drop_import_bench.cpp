// Drops of many files: parsing a 1 MB payload of 10,000 paths (each line yields
// itself and its words, so the work should grow linearly with the text), and
// the direct import of 500 dropped PNG files into a fresh images folder, which
// runs on the terminal UI's own thread. The import's cost beyond the copies
// themselves (parsing, the checks per file, claiming each name) should be
// small: compare it with the plain copy of the same files.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tui/jobs/imports.h"

namespace {

namespace fs = std::filesystem;
using namespace tallowick;

// 10,000 paths of about 100 bytes: plain, quoted with a blank, escaped and URL forms.
std::string large_payload() {
  std::string payload;
  for (int i = 0; i < 10000; ++i) {
    switch (i % 4) {
      case 0:
        payload +=
            fmt::format("/home/someone/pictures/holiday/2024/summer/frames/frame-{:06}.png", i);
        break;
      case 1:
        payload +=
            fmt::format("\"/home/someone/My Pictures/holiday 2024/summer/frame-{:06}.png\"", i);
        break;
      case 2:
        payload +=
            fmt::format("/home/someone/My\\ Pictures/holiday\\ 2024/summer/frame-{:06}.png", i);
        break;
      default:
        payload +=
            fmt::format("file:///home/someone/My%20Pictures/holiday%202024/frame-{:06}.png", i);
        break;
    }
    payload += (i % 2 == 0) ? "\r\n" : "\n";
  }
  while (payload.size() < 1024 * 1024) payload += " ";
  return payload;
}

void BM_ParseDropPayload(benchmark::State& state) {
  const std::string payload = large_payload();
  for (auto _ : state) {
    auto paths = parse_drop_payload(payload);
    benchmark::DoNotOptimize(paths);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ParseDropPayload)->Unit(benchmark::kMillisecond);

struct Drops {
  fs::path root;
  std::string payload;

  Drops() {
    root = fs::temp_directory_path() / fmt::format("tallowick-drop-bench-{}", ::getpid());
    fs::create_directories(root / "drops");
    // A small valid PNG header and body of a typical glyph picture's size.
    const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2000, 'x');
    for (int i = 0; i < 500; ++i) {
      const fs::path path = root / "drops" / fmt::format("glyph {:03}.png", i);
      std::ofstream(path, std::ios::binary) << bytes;
      payload += fmt::format("'{}'\n", path.string());
    }
  }
  ~Drops() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Drops& drops() {
  static const Drops instance;
  return instance;
}

void BM_ImportDroppedFiles500(benchmark::State& state) {
  const Drops& d = drops();
  int round = 0;
  for (auto _ : state) {
    const fs::path images = d.root / fmt::format("images-{}", round++);
    auto summary = import_dropped_files(images, d.payload, {});
    if (!summary || summary->added != 500) state.SkipWithError("import failed");
    state.PauseTiming();
    fs::remove_all(images);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportDroppedFiles500)->Unit(benchmark::kMillisecond);

// The same 500 files copied one by one, without any of the import's checks.
void BM_PlainCopy500(benchmark::State& state) {
  const Drops& d = drops();
  int round = 0;
  for (auto _ : state) {
    const fs::path images = d.root / fmt::format("copies-{}", round++);
    fs::create_directories(images);
    for (const auto& entry : fs::directory_iterator(d.root / "drops")) {
      fs::copy_file(entry.path(), images / entry.path().filename());
    }
    state.PauseTiming();
    fs::remove_all(images);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainCopy500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
