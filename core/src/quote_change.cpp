#include "quote_change.hpp"

#include <cmath>

namespace ztx {

namespace {

bool usable(std::optional<double> price) { return price && std::isfinite(*price) && *price > 0; }

}  // namespace

std::optional<double> change_price(const PriceQuote& quote) {
  if (usable(quote.last)) return quote.last;
  if (usable(quote.bid) && usable(quote.ask)) return (*quote.bid + *quote.ask) / 2.0;
  return std::nullopt;
}

std::optional<QuoteChange> quote_change(const PriceQuote& quote, std::optional<double> first_seen) {
  const auto now = change_price(quote);
  if (!now) return std::nullopt;
  // A close of 0 is a broker saying it has none (TWS sends -1 or 0 before the first session).
  const bool by_close = usable(quote.close);
  const std::optional<double> base = by_close ? quote.close : first_seen;
  if (!usable(base)) return std::nullopt;
  return QuoteChange{(*now - *base) / *base * 100.0,
                     by_close ? ChangeBase::PreviousClose : ChangeBase::SessionStart};
}

}  // namespace ztx
