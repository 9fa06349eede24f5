// Frame cost of the terminal toolkit: a 200×50 trading-like screen (blocks, two tables, text
// lines) drawn from scratch and diffed each frame, as the event loop does on every turn.
// Budget: far under 2 ms per frame.
#include <benchmark/benchmark.h>

#include <string>

#include "termkit/block.hpp"
#include "termkit/layout.hpp"
#include "termkit/paragraph.hpp"
#include "termkit/renderer.hpp"
#include "termkit/table.hpp"

namespace {

using namespace termkit;
using C = Constraint;

// Draws one whole frame from constants and `tick`. Only the equity, the bid and the positions'
// cost column depend on `tick`, so two frames with different ticks differ in few cells, while
// equal ticks give the same texts. The two table states come from the caller because they outlive
// the frame.
void draw_screen(Frame& f, int tick, TableState& positions, TableState& orders) {
  // The fixed rows take 1 + 4 + 1 + 1 = 7 lines, so a 50-line screen leaves 43 for the two tables.
  // The 4-line row holds two text lines between its borders.
  const auto rows = Layout::vertical({C::Length(1), C::Length(4), C::Length(1), C::Min(6), C::Length(1)})
                        .split(f.area());
  f.render(Paragraph(Line({Span(" dxTrade ", fg_bg(Color::Black, Color::Cyan).bold()),
                           Span("  ACC-1  PAPER", fg(Color::White)), Span("  "),
                           Span(" CONNECTED ", fg_bg(Color::Black, Color::Green).bold())})),
           rows[0]);
  // The remainder keeps the number between 100000 and 100096, so it stays six digits wide and no
  // neighbouring cell shifts.
  const std::string equity = std::to_string(100000 + tick % 97) + ".25";
  f.render(Paragraph({Line({Span("  Equity ", fg(Color::Gray)), Span(equity, fg(Color::White).bold())}),
                      Line({Span("  Day RPL ", fg(Color::Gray)), Span("+12.50", fg(Color::Green).bold())})})
               .with_block(Block::bordered().with_border_style(fg(Color::Gray))),
           rows[1]);
  f.render(Paragraph(Line({Span("  AAPL", fg(Color::White).bold()), Span("  Bid "),
                           Span(std::to_string(180 + tick % 7) + ".10", fg(Color::Green).bold())})),
           rows[2]);
  const auto tables = Layout::vertical({C::Percentage(40), C::Percentage(60)}).split(rows[3]);

  Table pos;
  pos.header = Row({"Symbol", "Qty", "Cost", "Cost Basis", ""}, fg(Color::Yellow).bold());
  // One width per header column; the five shares add up to 100.
  pos.widths = {C::Percentage(28), C::Percentage(15), C::Percentage(20), C::Percentage(22), C::Percentage(15)};
  for (int i = 0; i < 30; ++i) {
    // Cost runs from 1000 to 1031, four digits at any tick, so only digits change.
    pos.rows.push_back(Row({TableCell("SYM" + std::to_string(i), fg(Color::White).bold()),
                            TableCell(std::to_string(i) + ".0", fg(Color::Green).bold()),
                            TableCell(std::to_string(1000 + i + tick % 3) + ".00", fg(Color::White)),
                            TableCell("1000.00", fg(Color::White)), TableCell("x:close", fg(Color::Gray))}));
  }
  pos.block = Block::bordered().with_title(" Positions (30) — Tab:switch ").with_border_style(fg(Color::Cyan));
  pos.highlight_style = fg_bg(Color::White, Color::Blue).bold();
  f.render(pos, tables[0], positions);

  Table ord;
  ord.header = Row({"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time", ""},
                   fg(Color::Yellow).bold());
  ord.widths = {C::Percentage(10), C::Percentage(7), C::Percentage(7), C::Percentage(7), C::Percentage(8),
                C::Percentage(8), C::Percentage(9), C::Percentage(12), C::Percentage(12), C::Percentage(10)};
  // Sixty rows are more than the 43 lines both tables share, so this table cannot show them all.
  for (int i = 0; i < 60; ++i) {
    ord.rows.push_back(Row({"SYM" + std::to_string(i), TableCell("BUY", fg(Color::Green).bold()), "LIMIT",
                            "10.0", "101.25", "--", TableCell("+3.00", fg(Color::Green)),
                            TableCell("WORKING", fg(Color::Cyan)), "14:03:22", TableCell("x:cancel", fg(Color::Gray))}));
  }
  ord.block = Block::bordered().with_title(" Orders (60) ").with_border_style(fg(Color::Gray));
  ord.highlight_style = fg_bg(Color::White, Color::Blue).bold();
  f.render(ord, tables[1], orders);

  f.render(Paragraph(Line(" ↑↓/jk:select  Tab:focus  b:buy  s:sell  q:quit", fg(Color::Gray))), rows[4]);
}

// Steady state: a few cells change per frame.
void BM_FrameDiff200x50(benchmark::State& state) {
  // Declared before the renderer built on it, so it is destroyed after it.
  TestBackend backend(Size{200, 50});
  Renderer renderer(backend);
  // Kept outside the loop, so whatever a render stores in the states carries over to the next
  // frame.
  TableState positions{3, 0};
  TableState orders{40, 0};
  int tick = 0;
  for (auto _ : state) {
    auto r = renderer.draw([&](Frame& f) { draw_screen(f, tick, positions, orders); });
    benchmark::DoNotOptimize(r);
    ++tick;
    // Assigned, not added up: the report shows the last frame's bytes. With more than one
    // iteration the first frame, which has no earlier one to differ from, does not count here.
    state.counters["bytes"] = static_cast<double>(backend.take_output().size());
  }
}
BENCHMARK(BM_FrameDiff200x50)->Unit(benchmark::kMicrosecond);

// Worst case: every frame is a full redraw (as after a resize).
void BM_FullRedraw200x50(benchmark::State& state) {
  TestBackend backend(Size{200, 50});
  Renderer renderer(backend);
  TableState positions{3, 0};
  TableState orders{40, 0};
  for (auto _ : state) {
    // Needed on each turn: the tick stays 0, so without it the second frame would equal the first
    // and leave nothing to redraw.
    renderer.invalidate();
    auto r = renderer.draw([&](Frame& f) { draw_screen(f, 0, positions, orders); });
    benchmark::DoNotOptimize(r);
    state.counters["bytes"] = static_cast<double>(backend.take_output().size());
  }
}
BENCHMARK(BM_FullRedraw200x50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
