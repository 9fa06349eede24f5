// CandleChart: open-high-low-close candles, one column per minute, at half-cell height (two price
// steps per row with ▀ ▄ █ and │ ╵ ╷), a price axis on the right in the caller's format, the last
// price marked on it, and a time axis in hours and minutes along the bottom. Half cells rather
// than braille: each candle keeps its own colour (a braille cell holds two columns in one colour)
// and the block characters are in every monospaced font. Knows nothing of what the prices are.
// Plain value type: safe anywhere; render draws into the caller's buffer and changes nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "termkit/block.hpp"
#include "termkit/buffer.hpp"
#include "termkit/rect.hpp"
#include "termkit/style.hpp"

namespace termkit {

struct ChartCandle {
  // Minutes since any epoch whose minute 0 is a midnight: the axis shows it as HH:MM of the day.
  std::int64_t minute = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
};

struct CandleChart {
  // Oldest first; the newest minutes that fit are drawn.
  std::span<const ChartCandle> candles;
  // The axis text of a price (its decimals are the caller's business).
  std::function<std::string(double)> price_label;
  std::optional<double> last_price;
  std::optional<Block> block;
  // Shown in the middle when there are no candles.
  std::string empty_text;
  // A line of its own under the top edge (a warning), drawn over the candles; empty for none.
  std::string note;
  Style up = fg(Color::Green);
  Style down = fg(Color::Red);
  Style axis = fg(Color::Gray);
  Style last_mark = fg_bg(Color::Black, Color::Yellow).bold();
  Style note_style = fg(Color::Yellow);

  void render(Rect area, Buffer& buf) const;
};

}  // namespace termkit
