// The price rules of one-key trading: which side of a quote an order trades at, the limit price a
// hotkey sends (side price plus offset, on the instrument's grid), and the size and side of a
// half close. Pure functions; safe anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "order_request.hpp"
#include "records.hpp"

namespace ztx {

// The ask for a buy, the bid for a sell, else the last price; nothing when the quote has none.
std::optional<double> quote_side_price(const PriceQuote& quote, OrderSide side);

// `price` on the instrument's price grid when it has a usable increment, else to its own decimals
// when it has a precision, else to 8 decimals — so no order carries float residue such as
// 10.550000000000001. `instrument` may be null.
double round_to_instrument(double price, const Instrument* instrument);

// One tick of the instrument: its price increment when usable, else one unit of its last
// decimal (`precision`), else 0.01. `instrument` may be null.
double tick_size(const Instrument* instrument);

// How far from the quote a hotkey's limit goes: an amount of price, or whole ticks of the
// instrument (the same binding then means 0.05 on a stock and 0.00005 on a currency pair).
struct QuoteOffset {
  std::optional<double> price;
  std::optional<std::int64_t> ticks;

  // The offset in price for `instrument` (which may be null): ticks × `tick_size`, else the
  // price amount, else none.
  std::optional<double> in_price(const Instrument* instrument) const;
};

// `quote_side_price` plus `offset`, rounded with `round_to_instrument`; nothing without a usable
// quote or when the result is not a finite number.
std::optional<double> limit_price_from_quote(const PriceQuote& quote, const Instrument* instrument,
                                             OrderSide side, std::optional<double> offset);

// The order that closes half a position of `held` (signed) units: the opposite side, half the
// size rounded down to the instrument's quantity step (closing less rather than more), but at
// least one step and never more than held, so it cannot reverse the position. The step is the
// instrument's `quantity_increment` when it has a usable one, else 1 (whole shares). Nothing for
// no position (0, unknown, not finite). `instrument` may be null.
struct CloseHalf {
  OrderSide side;
  double quantity;
};
std::optional<CloseHalf> close_half_order(std::optional<double> held,
                                          const Instrument* instrument = nullptr);

// The quantity as sent, for a status line: whole numbers without decimals ("50"), fractions in
// full ("50.5", "0.004"), never cut.
std::string quantity_text(double quantity);

}  // namespace ztx
