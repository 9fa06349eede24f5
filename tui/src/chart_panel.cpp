/*
 * Feeds and draws the chart of the session's active symbol in two stages. Showing or following the
 * chart hands that symbol to the session; before a frame, candles, last price and any refusal note
 * are copied from the session's state into the panel, and drawing works from that copy. Without
 * the copying step first, a frame would show the previous symbol's data.
 */
#include "chart_panel.hpp"

#include <fmt/format.h>

#include <ctime>

#include "app.hpp"
#include "candles.hpp"
#include "quote_change.hpp"
#include "render_regions.hpp"

namespace ztx {

namespace {

// Minutes east of UTC on this machine now: the time axis is the trader's clock.
std::int64_t local_offset_minutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  // The offset comes in seconds while candles count minutes: UTC+5:30 gives 19800 / 60 = 330, and
  // zones west of UTC give a negative shift.
  return local.tm_gmtoff / 60;
}

// A pacing refusal ignores `reason`; any other state ends in `reason`, which is empty when the
// book holds none.
std::string refusal_note(const Session& session, HistoryState state, const std::string& reason) {
  const std::string_view broker = session.broker_label() == "ibkr" ? "TWS" : "the broker";
  return fmt::format("history refused by {}: {}", broker,
                     state == HistoryState::RefusedPacing ? std::string("pacing") : reason);
}

}  // namespace

void toggle_chart(ChartPanel& chart, Session& session) {
  chart.shown = !chart.shown;
  // Follows after the flip, so opening passes the symbol on at once and hiding does nothing more.
  follow_chart(chart, session);
}

void follow_chart(const ChartPanel& chart, Session& session) {
  if (!chart.shown) return;
  if (const auto& symbol = session.active_symbol()) session.chart_shown(*symbol);
}

bool chart_on_screen(const ChartPanel& chart, termkit::Rect area) {
  // 20 rows still show the chart and 19 do not; `shown` stays set, so it returns when the screen
  // grows.
  return chart.shown && area.height >= kChartFromRows;
}

void prepare_chart(ChartPanel& chart, const Session& session) {
  // Everything is emptied before the early return, so losing the active symbol leaves no old
  // candles, price or note behind.
  chart.candles.clear();
  chart.last_price.reset();
  chart.note.clear();
  chart.symbol = session.active_symbol().value_or("");
  if (chart.symbol.empty()) return;
  const AppState& state = session.state();
  const CandleBook& book = state.candles;
  if (const CandleSeries* series = book.find(chart.symbol)) {
    const std::int64_t offset = local_offset_minutes();
    chart.candles.reserve(series->candles().size());
    for (const Candle& c : series->candles()) {
      chart.candles.push_back({c.minute + offset, c.open, c.high, c.low, c.close});
    }
  }
  if (const auto quote = state.quotes.find(chart.symbol); quote != state.quotes.end()) {
    chart.last_price = change_price(quote->second);
  }
  if (const auto history = book.history.find(chart.symbol);
      history != book.history.end() && history->second != HistoryState::Loaded) {
    const auto reason = book.history_reason.find(chart.symbol);
    chart.note = refusal_note(session, history->second,
                              reason == book.history_reason.end() ? std::string() : reason->second);
  }
}

void render_chart(const App& app, termkit::Rect area, termkit::Buffer& buf) {
  const ChartPanel& panel = app.chart;
  termkit::CandleChart chart;
  chart.candles = panel.candles;
  const std::string& symbol = panel.symbol;
  chart.price_label = [&app, &symbol](double price) { return price_text(app, symbol, price); };
  chart.last_price = panel.last_price;
  chart.note = panel.note;
  chart.empty_text = symbol.empty() ? "No active symbol — select a row" : "No price history yet";
  const std::string title = symbol.empty() ? std::string(" Chart ") : fmt::format(" {} 1m ", symbol);
  chart.block = termkit::Block::bordered()
                    .with_title(termkit::Line(title, style::kWhiteBold))
                    .with_border_style(style::kGray);
  chart.render(area, buf);
}

}  // namespace ztx
