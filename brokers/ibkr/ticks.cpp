/*
 * Folds TWS market-data ticks into a `PriceQuote` and sorts request errors into outcomes. Both
 * apply functions look the tick type up with `tick_use`, drop types that carry the other kind of
 * value, then mark the quote delayed where due and write the field through `set` and `slot`. Their
 * result is true only if a field or the delayed mark changed, so a repeated tick yields false. All
 * state lives in the caller's quote.
 */
#include "ibkr/ticks.hpp"

namespace ztx::ibkr {
namespace {

std::optional<double>& slot(PriceQuote& quote, QuoteField field) {
  switch (field) {
    case QuoteField::Bid: return quote.bid;
    case QuoteField::Ask: return quote.ask;
    case QuoteField::Last: return quote.last;
    case QuoteField::BidSize: return quote.bid_size;
    case QuoteField::AskSize: return quote.ask_size;
    case QuoteField::LastSize: return quote.last_size;
    case QuoteField::Close: return quote.close;
  }
  return quote.last;
}

// Everything but Bid and Ask falls to LastSize, so callers must keep Close out, or a close tick
// could overwrite the last trade's size.
QuoteField size_of(QuoteField price) {
  switch (price) {
    case QuoteField::Bid: return QuoteField::BidSize;
    case QuoteField::Ask: return QuoteField::AskSize;
    default: return QuoteField::LastSize;
  }
}

// Compares optionals, so a first value of 0 in an empty field still counts as a change.
bool set(PriceQuote& quote, QuoteField field, std::optional<double> value) {
  auto& target = slot(quote, field);
  if (target == value) return false;
  target = value;
  return true;
}

bool mark(PriceQuote& quote, Freshness freshness) {
  // Only a delayed tick changes the mark: live ticks of a request that TWS has switched to
  // delayed data do not exist, and the marketDataType message is what turns a quote live.
  if (freshness != Freshness::Delayed || quote.delayed) return false;
  quote.delayed = true;
  return true;
}

}  // namespace

std::optional<TickUse> tick_use(std::int32_t tick_type) {
  switch (tick_type) {
    case 0: return TickUse{QuoteField::BidSize, Freshness::Live};
    case 1: return TickUse{QuoteField::Bid, Freshness::Live};
    case 2: return TickUse{QuoteField::Ask, Freshness::Live};
    case 3: return TickUse{QuoteField::AskSize, Freshness::Live};
    case 4: return TickUse{QuoteField::Last, Freshness::Live};
    case 5: return TickUse{QuoteField::LastSize, Freshness::Live};
    case 9: return TickUse{QuoteField::Close, Freshness::Live};
    case 66: return TickUse{QuoteField::Bid, Freshness::Delayed};
    case 67: return TickUse{QuoteField::Ask, Freshness::Delayed};
    case 68: return TickUse{QuoteField::Last, Freshness::Delayed};
    case 69: return TickUse{QuoteField::BidSize, Freshness::Delayed};
    case 70: return TickUse{QuoteField::AskSize, Freshness::Delayed};
    case 71: return TickUse{QuoteField::LastSize, Freshness::Delayed};
    case 75: return TickUse{QuoteField::Close, Freshness::Delayed};
    default: return std::nullopt;
  }
}

bool apply_price_tick(PriceQuote& quote, std::int32_t tick_type, double price,
                      std::optional<double> size) {
  const auto use = tick_use(tick_type);
  if (!use || use->field == QuoteField::BidSize || use->field == QuoteField::AskSize ||
      use->field == QuoteField::LastSize) {
    return false;
  }
  // Leaves before `mark` and the size, so a delayed tick without a price does not mark the quote
  // either.
  if (price == -1) return false;
  bool changed = mark(quote, use->freshness);
  // `set` stands left of `||` so that it runs even when `mark` returned true; swapped, the first
  // delayed tick would lose its price.
  changed = set(quote, use->field, price) || changed;
  // A size of 0 alongside a price is TWS leaving it out, not an empty book.
  if (size && *size > 0 && use->field != QuoteField::Close) changed = set(quote, size_of(use->field), size) || changed;
  return changed;
}

bool apply_size_tick(PriceQuote& quote, std::int32_t tick_type, std::optional<double> size) {
  const auto use = tick_use(tick_type);
  // Only a missing size is dropped: a 0 is stored here, unlike a 0 that comes with a price.
  if (!use || !size) return false;
  if (use->field != QuoteField::BidSize && use->field != QuoteField::AskSize &&
      use->field != QuoteField::LastSize) {
    return false;
  }
  bool changed = mark(quote, use->freshness);
  return set(quote, use->field, size) || changed;
}

MarketDataError classify_market_data_error(std::int32_t code) {
  switch (code) {
    case 354:
    case 10089:
    case 10090: return MarketDataError::NoLiveData;
    case 10167: return MarketDataError::ShowingDelayed;
    case 101: return MarketDataError::TickerLimit;
    case 200: return MarketDataError::UnknownContract;
    default: break;
  }
  // The upper bound is exclusive: 2104 gives Notice, while 2200 and 10168 fall through to NoData.
  if (code >= 2100 && code < 2200) return MarketDataError::Notice;
  return MarketDataError::NoData;
}

}  // namespace ztx::ibkr
