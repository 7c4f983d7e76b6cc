// The private-use scan over this machine's own fonts: a cold scan (no cache:
// every font file is read) and a warm scan (unchanged cache: no font is opened).
// HOME and XDG_DATA_HOME point into a temporary folder, so the managed directory
// and its cache live there and the real user's fonts are not touched; the
// system font folders (/usr/share/fonts, /usr/local/share/fonts) are read.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "install/external_pua.h"
#include "install/install_paths.h"

namespace {
namespace fs = std::filesystem;

struct TempHome {
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "tallowick-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    ::unsetenv("WINDIR");
    managed = tallowick::managed_install_dir().value();
    fs::create_directories(managed);
  }
  ~TempHome() { fs::remove_all(root); }
  fs::path root;
  fs::path managed;
};

void BM_ExternalPuaScanCold(benchmark::State& state) {
  TempHome home;
  std::size_t codepoints = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(tallowick::external_pua_cache_path(home.managed));
    state.ResumeTiming();
    codepoints = tallowick::scan_external_pua_usage(home.managed).value().size();
  }
  state.counters["pua_codepoints"] = static_cast<double>(codepoints);
}
BENCHMARK(BM_ExternalPuaScanCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExternalPuaScanWarm(benchmark::State& state) {
  TempHome home;
  (void)tallowick::scan_external_pua_usage(home.managed);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tallowick::scan_external_pua_usage(home.managed));
  }
}
BENCHMARK(BM_ExternalPuaScanWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
