/*
 * Turns quote updates and broker bars into one-minute candles, held in a vector sorted by minute
 * with no minute twice. Both ways in, fold for single prices and merge for bars, drop unusable
 * prices first and rely on that order for their binary searches. The window kept is counted back
 * from the newest candle, not from the clock.
 */
#include "candles.hpp"

#include <algorithm>
#include <cmath>

namespace ztx {

namespace {

bool usable_price(double price) { return std::isfinite(price) && price > 0; }

}  // namespace

std::int64_t minute_of(std::int64_t time_ms) {
  constexpr std::int64_t kMs = 60'000;
  // Integer division truncates toward zero, so negative times are rounded by hand: -1 gives
  // -(60000 / 60000) = -1, and -60000 gives -(119999 / 60000) = -1 too.
  return time_ms >= 0 ? time_ms / kMs : -((-time_ms + kMs - 1) / kMs);
}

std::optional<double> candle_price(const PriceQuote& update, const PriceQuote& stored) {
  if (update.last) {
    if (usable_price(*update.last)) return *update.last;
    // An unusable last trade ends here; it does not fall back to the mid.
    return std::nullopt;
  }
  // A bid or ask alone does not move a symbol that trades: its candles are of trades.
  if (stored.last || !(update.bid || update.ask) || !stored.bid || !stored.ask) return std::nullopt;
  const double mid = (*stored.bid + *stored.ask) / 2;
  if (!usable_price(mid)) return std::nullopt;
  return mid;
}

void CandleSeries::fold(std::int64_t time_ms, double price) {
  if (!usable_price(price)) return;
  const std::int64_t minute = minute_of(time_ms);
  if (candles_.empty() || minute > candles_.back().minute) {
    candles_.push_back({minute, price, price, price, price});
    // Only a new newest minute moves the window, so the other paths of fold need no trim.
    trim();
    return;
  }
  if (minute == candles_.back().minute) {
    Candle& c = candles_.back();
    c.high = std::max(c.high, price);
    c.low = std::min(c.low, price);
    c.close = price;
    return;
  }
  // Out of order: an earlier minute. Its close was set by a later price, or it had none.
  if (minute <= candles_.back().minute - kMinutesKept) return;
  insert({minute, price, price, price, price});
}

void CandleSeries::insert(const Candle& candle) {
  const auto at = std::lower_bound(candles_.begin(), candles_.end(), candle.minute,
                                   [](const Candle& c, std::int64_t m) { return c.minute < m; });
  if (at != candles_.end() && at->minute == candle.minute) {
    at->high = std::max(at->high, candle.high);
    at->low = std::min(at->low, candle.low);
    return;
  }
  candles_.insert(at, candle);
}

void CandleSeries::merge(const std::vector<Candle>& bars) {
  for (const Candle& bar : bars) {
    // One bad price drops the whole bar.
    if (!usable_price(bar.open) || !usable_price(bar.high) || !usable_price(bar.low) || !usable_price(bar.close)) continue;
    const auto at = std::lower_bound(candles_.begin(), candles_.end(), bar.minute,
                                     [](const Candle& c, std::int64_t m) { return c.minute < m; });
    if (at != candles_.end() && at->minute == bar.minute) {
      at->open = bar.open;
      at->high = std::max(at->high, bar.high);
      at->low = std::min(at->low, bar.low);
      continue;
    }
    // The bar may be newer than the last candle or older than the window; the trim after the loop
    // settles both.
    candles_.insert(at, bar);
  }
  trim();
}

void CandleSeries::trim() {
  if (candles_.empty()) return;
  // With the newest minute at 2000 this is 561, so 561 to 2000 stay: 1440 minutes, gaps included.
  const std::int64_t oldest = candles_.back().minute - kMinutesKept + 1;
  const auto keep = std::lower_bound(candles_.begin(), candles_.end(), oldest,
                                     [](const Candle& c, std::int64_t m) { return c.minute < m; });
  candles_.erase(candles_.begin(), keep);
}

const CandleSeries* CandleBook::find(std::string_view symbol) const {
  const auto found = series.find(std::string(symbol));
  return found == series.end() ? nullptr : &found->second;
}

}  // namespace ztx
