// The images-folder watch: the signature of a folder of 1,000 images, which the
// terminal UI's main loop takes on its own thread at most every 300 ms while no
// job runs, and the recount that follows a change. Aim: below 5 ms on one core.
// The images sit in ten subfolders with a few files that do not count beside
// them, as a real project's folder might.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tui/model/images_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace tallowick;

struct Folder {
  fs::path dir;

  Folder() {
    dir = fs::temp_directory_path() / fmt::format("tallowick-signature-bench-{}", ::getpid());
    for (int i = 0; i < 1000; ++i) {
      const fs::path path = dir / fmt::format("set-{}", i % 10) / fmt::format("glyph-{:04}.png", i);
      fs::create_directories(path.parent_path());
      std::ofstream(path) << fmt::format("not decoded here {}", i);
    }
    for (int i = 0; i < 20; ++i) std::ofstream(dir / fmt::format("note-{}.txt", i)) << "x";
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Folder& folder() {
  static const Folder instance;
  return instance;
}

void BM_ImagesDirSignature1000(benchmark::State& state) {
  const fs::path& dir = folder().dir;
  for (auto _ : state) {
    Result<uint64_t> signature = images_dir_signature(dir);
    if (!signature) state.SkipWithError(signature.error().full_text().c_str());
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_ImagesDirSignature1000)->Unit(benchmark::kMillisecond);

void BM_CountSourceImages1000(benchmark::State& state) {
  const fs::path& dir = folder().dir;
  for (auto _ : state) {
    Result<uint64_t> count = count_source_images(dir);
    if (!count || *count != 1000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_CountSourceImages1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
