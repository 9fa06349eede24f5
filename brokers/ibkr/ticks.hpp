// How TWS market-data ticks fill the program's `PriceQuote`: which tick types carry the bid, ask
// and last prices and sizes (live 1/2/4 and 0/3/5, delayed 66/67/68 and 69/70/71), the -1 "no
// price" value, the previous close (9, delayed 75), and which errors mean the account has no live data for the contract.
// Called by the IBKR quote feed. Pure functions: reentrant.
#pragma once

#include <cstdint>
#include <optional>

#include "records.hpp"

namespace ztx::ibkr {

enum class QuoteField { Bid, Ask, Last, BidSize, AskSize, LastSize, Close };
enum class Freshness { Live, Delayed };

struct TickUse {
  QuoteField field;
  Freshness freshness;

  friend bool operator==(const TickUse&, const TickUse&) = default;
};

// The quote field a tick type fills; none for the tick types the quote does not show.
std::optional<TickUse> tick_use(std::int32_t tick_type);

// Applies a tickPrice: its price, and the size it carries for the same side. A price of -1 (TWS:
// "no price at the moment") leaves the side as it was. A delayed tick marks the quote delayed.
// True when the quote changed.
bool apply_price_tick(PriceQuote& quote, std::int32_t tick_type, double price,
                      std::optional<double> size);
// Applies a tickSize. True when the quote changed.
bool apply_size_tick(PriceQuote& quote, std::int32_t tick_type, std::optional<double> size);

// What an error for a market-data request means for it.
enum class MarketDataError {
  NoLiveData,      // no live subscription; delayed data is available (354, 10089, 10090)
  ShowingDelayed,  // TWS now sends delayed data for it (10167)
  TickerLimit,     // the account follows as many symbols at once as it may (101)
  UnknownContract, // no such contract (200)
  NoData,          // no data at all: delayed not enabled (10168), …
  Notice,          // informational, the request goes on (2100–2199)
};
MarketDataError classify_market_data_error(std::int32_t code);

}  // namespace ztx::ibkr
