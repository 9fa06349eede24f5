// How far a symbol has moved, for the watchlist's change column: its price now (the last trade,
// else the middle of bid and ask) against the previous close when the broker gives one, else
// against the first price seen this session. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "records.hpp"

namespace ztx {

enum class ChangeBase : std::uint8_t { PreviousClose, SessionStart };

struct QuoteChange {
  double percent = 0;
  ChangeBase base = ChangeBase::PreviousClose;

  friend bool operator==(const QuoteChange&, const QuoteChange&) = default;
};

// The price the change is measured with: the last trade, else the middle of a two-sided quote.
std::optional<double> change_price(const PriceQuote& quote);

// Nothing without a price now, or without a positive, finite base to measure against.
std::optional<QuoteChange> quote_change(const PriceQuote& quote, std::optional<double> first_seen);

}  // namespace ztx
