// The Glyphs page of the terminal UI on a 200 x 60 terminal, for a project of
// 1,000 glyph entries: 540 plain glyphs, 50 grid compositions of 2 x 2 (eight
// tiles each) and a standard animation of 60 frames, every composition and the
// animation open in the list. One pass draws the frame into a fresh buffer and
// renders the diff writer's bytes; the list's rows are rebuilt from the state
// as often as the drawing and the keys rebuild them. Measured with the cursor
// on a plain glyph, a composition, an animation (playing) and a tile, and with
// one Down key handled before each frame. The aim is below 5 ms per frame on
// one core.
//
// Also one threshold key on an animation of 300 frames: every frame's source
// gets its override written to the manifest on disk, one locked read and
// atomic write per frame key.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "project/manifest.h"
#include "term/buffer.h"
#include "term/diff_writer.h"
#include "term/event.h"
#include "term/frame.h"
#include "tui/app/app.h"
#include "tui/glyphs/keys.h"
#include "tui/model/glyphs.h"
#include "tui/model/selection_actions.h"
#include "tui/session/frame.h"

namespace {

using namespace tallowick;
namespace fs = std::filesystem;

constexpr term::Rect kScreen{0, 0, 200, 60};
constexpr uint32_t kGlyphSize = 64;

// A glyph of kGlyphSize with a filled disc whose radius depends on `seed`.
std::vector<uint8_t> coverage(std::size_t seed) {
  std::vector<uint8_t> bits(std::size_t{kGlyphSize} * kGlyphSize, 0);
  const int r = 10 + static_cast<int>(seed % 20);
  for (int y = 0; y < static_cast<int>(kGlyphSize); ++y) {
    for (int x = 0; x < static_cast<int>(kGlyphSize); ++x) {
      const int dx = x - 32;
      const int dy = y - 32;
      bits[static_cast<std::size_t>(y) * kGlyphSize + x] =
          dx * dx + dy * dy <= r * r ? 255 : static_cast<uint8_t>((x * 3 + y) % 100);
    }
  }
  return bits;
}

GlyphEntry entry(const std::string& key, const std::string& glyph_key, std::size_t seed) {
  GlyphEntry e;
  e.source_path = "/bench/images/" + key;
  e.source_file = glyph_key;
  e.source_key = key;
  e.glyph_name = "glyph_" + std::to_string(seed);
  e.coverage = coverage(seed);
  e.width = kGlyphSize;
  e.height = kGlyphSize;
  e.threshold = 128;
  return e;
}

// The 1,000-entry project, drawn on the Glyphs page.
TuiApp glyphs_page() {
  TuiApp app;
  const fs::path root = "/bench/project";
  app.active_manifest = root / "tallowick.toml";
  app.manifest_path = *app.active_manifest;
  app.config.root = root;
  app.config.input_dir = root / "images";
  app.config.out_dir = root / "build";
  app.config.font_name = "Bench glyphs";
  app.config.glyph_size = kGlyphSize;
  app.config.threshold = 128;
  app.config.codepoint_start = 0xF0000;
  app.view = View::Glyphs;
  app.tab_cursor = View::Glyphs;
  app.glyphs_focus = GlyphsFocus::List;

  AnimationDef walk;
  walk.name = "walk";
  walk.fps = 12;
  std::size_t seed = 0;
  for (int f = 0; f < 60; ++f) {
    const std::string key = "walk_" + std::to_string(1000 + f).substr(1) + ".png";
    walk.frames.push_back(key);
    app.glyph_entries.push_back(entry(key, key, seed++));
  }
  app.config.animations.push_back(walk);
  app.expanded_animations.insert("walk");

  for (int g = 0; g < 590; ++g) {
    const std::string key = "glyph_" + std::to_string(1000 + g).substr(1) + ".png";
    if (g % 12 == 0 && g / 12 < 50) {
      app.config.compositions[key] = CompositionDef{2, 2, BleedLevel::Off, BleedLevel::Off};
      app.expanded_compositions.insert(key);
      for (uint64_t r = 0; r < 2; ++r) {
        for (uint64_t c = 0; c < 4; ++c) {
          GlyphEntry tile = entry(
              key, key + "#compose:2x2:" + std::to_string(r) + ":" + std::to_string(c), seed++);
          tile.composition = GlyphComposition{2, 4, r, c, BleedLevel::Off, BleedLevel::Off};
          app.glyph_entries.push_back(std::move(tile));
        }
      }
    } else {
      app.glyph_entries.push_back(entry(key, key, seed++));
    }
  }
  for (std::size_t i = 0; i < app.glyph_entries.size(); ++i) {
    app.glyph_lock_codepoints[app.glyph_entries[i].source_file] = 0xF0000 + uint32_t(i);
  }
  app.source_count = 590 + 60;
  app.status = "loaded 1000 glyph(s) from /bench/project/images";
  app.started_at = std::chrono::steady_clock::now();
  return app;
}

// The first row of the list that `match` accepts.
template <class Match>
std::size_t row_where(const TuiApp& app, Match match) {
  const std::vector<GlyphRow> rows = build_glyph_rows(app);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (match(rows[i])) return i;
  }
  return 0;
}

void draw_once(const TuiApp& app, term::Buffer& previous, term::Buffer& next) {
  next.reset();
  term::Frame frame(next);
  draw_frame(frame, app);
  std::string out = term::render_diff(previous, next);
  benchmark::DoNotOptimize(out);
  std::swap(previous, next);
}

void run_frames(benchmark::State& state, TuiApp& app) {
  term::Buffer previous(kScreen);
  term::Buffer next(kScreen);
  for (auto _ : state) draw_once(app, previous, next);
  state.counters["rows"] = static_cast<double>(build_glyph_rows(app).size());
}

void BM_GlyphsFrameOnPlainGlyph(benchmark::State& state) {
  TuiApp app = glyphs_page();
  app.selected_row =
      row_where(app,
                [](const GlyphRow& r) { return std::holds_alternative<GlyphRow::Glyph>(r.row); }) +
      200;
  run_frames(state, app);
}
BENCHMARK(BM_GlyphsFrameOnPlainGlyph)->Unit(benchmark::kMicrosecond);

void BM_GlyphsFrameOnComposition(benchmark::State& state) {
  TuiApp app = glyphs_page();
  std::size_t seen = 0;
  app.selected_row = row_where(app, [&](const GlyphRow& r) {
    return std::holds_alternative<GlyphRow::Composition>(r.row) && ++seen == 25;
  });
  run_frames(state, app);
}
BENCHMARK(BM_GlyphsFrameOnComposition)->Unit(benchmark::kMicrosecond);

void BM_GlyphsFrameOnTile(benchmark::State& state) {
  TuiApp app = glyphs_page();
  std::size_t seen = 0;
  app.selected_row = row_where(app, [&](const GlyphRow& r) {
    return std::holds_alternative<GlyphRow::Tile>(r.row) && ++seen == 100;
  });
  app.glyphs_focus = GlyphsFocus::Preview;
  run_frames(state, app);
}
BENCHMARK(BM_GlyphsFrameOnTile)->Unit(benchmark::kMicrosecond);

void BM_GlyphsFrameOnPlayingAnimation(benchmark::State& state) {
  TuiApp app = glyphs_page();
  app.selected_row = 0;
  app.glyphs_focus = GlyphsFocus::Preview;
  app.preview_control = PreviewControl::Fps;
  app.animation_playback = AnimationPlayback{"walk", app.started_at, 0};
  term::Buffer previous(kScreen);
  term::Buffer next(kScreen);
  for (auto _ : state) {
    app.animation_playback->frame = (app.animation_playback->frame + 1) % 60;
    draw_once(app, previous, next);
  }
}
BENCHMARK(BM_GlyphsFrameOnPlayingAnimation)->Unit(benchmark::kMicrosecond);

// A Down key, then the frame: the cursor walks the list and wraps to the top.
void BM_GlyphsDownKeyAndFrame(benchmark::State& state) {
  TuiApp app = glyphs_page();
  const std::size_t rows = build_glyph_rows(app).size();
  const term::KeyEvent down = term::key_press(term::KeyCode::of(term::Key::Down));
  term::Buffer previous(kScreen);
  term::Buffer next(kScreen);
  for (auto _ : state) {
    if (app.selected_row + 1 >= rows) app.selected_row = 0;
    Status handled = handle_glyph_key(app, down);
    benchmark::DoNotOptimize(handled);
    draw_once(app, previous, next);
  }
}
BENCHMARK(BM_GlyphsDownKeyAndFrame)->Unit(benchmark::kMicrosecond);

// ---- One threshold key on an animation of 300 frames --------------------------------

void BM_ThresholdKeyOn300FrameAnimation(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / "tw-bench-threshold-key";
  fs::remove_all(root);
  fs::create_directories(root / "images");
  Manifest manifest;
  manifest.input_dir = "images";
  manifest.out_dir = "build";
  manifest.font_name = "Bench";
  manifest.glyph_size = kGlyphSize;
  manifest.threshold = 128;
  manifest.codepoint_start = "U+F0000";
  manifest.project_id = "0123456789abcdef0123456789abcdef";
  AnimationDef run;
  run.name = "run";
  run.fps = 12;
  for (int f = 0; f < 300; ++f) run.frames.push_back("run_" + std::to_string(1000 + f) + ".png");
  manifest.animations.push_back(run);
  const fs::path path = root / "tallowick.toml";
  if (!save_manifest(path, manifest)) {
    state.SkipWithError("cannot write the manifest");
    return;
  }

  TuiApp app;
  app.active_manifest = path;
  app.manifest_path = path;
  app.config.root = root;
  app.config.threshold = 128;
  app.config.animations.push_back(run);
  for (const std::string& key : run.frames) app.glyph_entries.push_back(entry(key, key, 0));
  app.selected_row = 0;  // the animation row (closed)

  uint8_t value = 0;
  for (auto _ : state) {
    value = static_cast<uint8_t>(value == 200 ? 100 : value + 1);
    save_threshold_override(app, value);
  }
  if (!app.status || !app.status->starts_with("saved threshold override")) {
    state.SkipWithError(app.status.value_or("no status").c_str());
  }
  fs::remove_all(root);
}
BENCHMARK(BM_ThresholdKeyOn300FrameAnimation)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
