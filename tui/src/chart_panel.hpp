// The chart panel: whether the active symbol's chart is shown (`g`), and what its next frame
// draws — the symbol's one-minute candles in local time, its last price, a note when the broker
// refused its history — settled before the frame by `prepare_chart`; `render_chart` only reads.
// The chart takes the upper part of the tables' room, and hides itself on a screen of fewer than
// `kChartFromRows` rows. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "termkit/buffer.hpp"
#include "termkit/candle_chart.hpp"
#include "termkit/rect.hpp"

namespace ztx {

struct App;
class Session;

// Below this many rows the tables keep the whole room.
inline constexpr std::uint16_t kChartFromRows = 20;

struct ChartPanel {
  bool shown = false;
  // Settled for the next frame.
  std::string symbol;
  std::vector<termkit::ChartCandle> candles;
  std::optional<double> last_price;
  std::string note;
};

// `g`: shows or hides the chart; shown, the broker is asked for the symbol's day (once).
void toggle_chart(ChartPanel& chart, Session& session);
// Once a turn: while the chart is shown, the active symbol's history is asked for once a session.
void follow_chart(const ChartPanel& chart, Session& session);
// Whether the chart is drawn on a screen of `area`.
bool chart_on_screen(const ChartPanel& chart, termkit::Rect area);
// Copies the active symbol's candles (shifted to local time), last price and note for the frame.
void prepare_chart(ChartPanel& chart, const Session& session);
void render_chart(const App& app, termkit::Rect area, termkit::Buffer& buf);

}  // namespace ztx
