// One-minute candles of each followed symbol, built from the quotes of this session and, where
// the broker serves them, the day's bars: `CandleSeries` folds one symbol's prices into candles,
// `CandleBook` holds a series per symbol and what became of its history request. Folded by
// `AppState::apply`; read by the screen. Plain values, owned by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records.hpp"

namespace ztx {

// Open, high, low and close of one minute; `minute` counts minutes since the Unix epoch (UTC).
struct Candle {
  std::int64_t minute = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;

  friend bool operator==(const Candle&, const Candle&) = default;
};

// The minute (since the epoch) a time in milliseconds falls in; times before 1970 round down.
std::int64_t minute_of(std::int64_t time_ms);

// The price a quote update adds to its symbol's candle: its last trade; else, for a symbol that
// never showed a trade, the middle of its two-sided quote (`stored`: the quote with the update
// folded in). Nothing for an update that moves neither, or a price that is not positive and
// finite.
std::optional<double> candle_price(const PriceQuote& update, const PriceQuote& stored);

class CandleSeries {
 public:
  // At most one day of minutes is kept: older candles leave as newer ones come.
  static constexpr std::int64_t kMinutesKept = 24 * 60;

  // Folds `price` at `time_ms` into its minute's candle. A later minute opens a new candle (the
  // minutes between stay empty: a gap, not a flat candle); an earlier one that has a candle
  // widens its high and low but leaves its close, which a later price set; an earlier one
  // without a candle gets one in its place. Prices older than the day kept are dropped.
  void fold(std::int64_t time_ms, double price);
  // Takes the broker's bars (any order): each minute without a candle gets the bar; a minute
  // that has one from quotes keeps its close and widens its high and low by the bar, whose open
  // it takes (the bar saw the minute's start).
  void merge(const std::vector<Candle>& bars);

  // Oldest first, one per minute that saw a price.
  const std::vector<Candle>& candles() const { return candles_; }
  bool empty() const { return candles_.empty(); }

 private:
  void insert(const Candle& candle);
  void trim();
  std::vector<Candle> candles_;
};

// What became of a symbol's request for the day's bars.
enum class HistoryState : std::uint8_t { Loaded, RefusedPacing, Refused };

struct CandleBook {
  std::unordered_map<std::string, CandleSeries> series;
  std::unordered_map<std::string, HistoryState> history;
  // The broker's words when it refused a history for another reason than pacing.
  std::unordered_map<std::string, std::string> history_reason;

  // Null for a symbol without candles.
  const CandleSeries* find(std::string_view symbol) const;
};

}  // namespace ztx
