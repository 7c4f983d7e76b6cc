// The diff writer on a 200 x 60 terminal: a screen like the Home page (boxes,
// coloured text, a few wide characters), sent again unchanged, with a few
// cells changed (a spinner and a clock), and drawn whole after a resize.
// Also the drawing of that screen into a fresh buffer.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "term/block.h"
#include "term/diff_writer.h"
#include "term/layout.h"
#include "term/paragraph.h"
#include "term/tabs.h"

namespace {

using namespace tallowick::term;

// Every buffer and the top-level split use this one rectangle, so two screens drawn here have the
// same size and can be compared cell by cell.
constexpr Rect kScreen{0, 0, 200, 60};

// Only the bottom row depends on `spinner`; tabs and both panels come out the same for every
// value. The reset clears what an earlier call left, as BM_DrawScreen draws into one buffer again
// and again. `spinner` must not be negative, since it indexes the frame table through % 4.
void draw_screen(Buffer& buf, int spinner) {
  buf.reset();
  // The fixed bands take 3 rows and 1 row, which leaves 56 of the 60 for the two panels.
  auto bands = split_vertical(kScreen, {Length(3), Min(0), Length(1)});
  Tabs tabs({Line(" 1 Home "), Line(" 2 Glyphs ")});
  tabs.select(0)
      .with_style(fg(Color::White))
      .with_highlight_style(fg(Color::Black).with_bg(Color::Cyan).bold())
      .with_block(Block(Line(
          {Span(" tallowick ", fg(Color::Cyan).bold()), Span(" v0.1.5 ", fg(Color::DarkGray))})));
  tabs.render(bands[0], buf);

  // Of 200 columns, 54% gives the project list 108 and 46% gives the info panel 92.
  auto columns = split_horizontal(bands[1], {Percentage(54), Percentage(46)});
  std::vector<Line> projects;
  for (int i = 0; i < 50; ++i) {
    projects.push_back(Line({Span(i == 3 ? " ● " : " ○ ", fg(Color::White)),
                             Span(fmt::format("project-{:03} 漢字", i), fg(Color::Magenta).bold()),
                             Span("  [active]", fg(Color::Green))}));
  }
  Paragraph(projects)
      .wrapped(Wrap::WithoutTrimming)
      .with_block(Block(Line(" Tallowick projects ", fg(Color::Cyan)))
                      .with_border_style(fg(Color::DarkGray)))
      .render(columns[0], buf);
  std::vector<Line> info;
  for (int i = 0; i < 40; ++i) {
    info.push_back(
        Line({Span("Glyphs: ", fg(Color::DarkGray)),
              Span(fmt::format("{} sources in the images folder, {} built", 1000 + i, 990 + i))}));
  }
  Paragraph(info)
      .wrapped(Wrap::WithTrimming)
      .with_block(
          Block(Line(" Current project ", fg(Color::Cyan))).with_border_style(fg(Color::DarkGray)))
      .render(columns[1], buf);

  static const char* const kFrames[] = {"-", "\\", "|", "/"};
  // The line is centred, so its width decides where every cell lands. Each frame is one character
  // and {:02} keeps two digits up to 99, so the text stays in place from one tick to the next; at
  // 100 it would grow and could shift.
  Paragraph(Line({Span(" Tab ", fg(Color::Cyan)), Span("panel  "), Span(" q ", fg(Color::Cyan)),
                  Span("quit"), Span(" | "),
                  Span(fmt::format("{} installing font... {:02}s", kFrames[spinner % 4], spinner),
                       fg(Color::Yellow))}))
      .with_style(fg(Color::DarkGray))
      .aligned(Alignment::Center)
      .render(bands[2], buf);
}

Buffer screen(int spinner) {
  Buffer buf(kScreen);
  draw_screen(buf, spinner);
  return buf;
}

void BM_DrawScreen(benchmark::State& state) {
  // Made outside the timed loop, so the figure covers the reset and the drawing but not the
  // buffer's construction.
  Buffer buf(kScreen);
  for (auto _ : state) {
    draw_screen(buf, 1);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_DrawScreen)->Unit(benchmark::kMicrosecond);

void BM_DiffUnchanged(benchmark::State& state) {
  // Two separately drawn but equal screens, so the diff has to compare contents and finds no
  // changed cell.
  Buffer a = screen(1), b = screen(1);
  for (auto _ : state) benchmark::DoNotOptimize(render_diff(a, b));
}
BENCHMARK(BM_DiffUnchanged)->Unit(benchmark::kMicrosecond);

void BM_DiffFewCellsChanged(benchmark::State& state) {
  Buffer a = screen(1), b = screen(2);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = render_diff(a, b);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  // The inputs never change, so the last iteration's size stands for each one; this is bytes per
  // diff, not a total or a rate.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DiffFewCellsChanged)->Unit(benchmark::kMicrosecond);

void BM_FullRedraw(benchmark::State& state) {
  Buffer a = screen(1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = render_full(a);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
