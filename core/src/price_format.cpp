/*
 * Works out how many decimals a price gets and writes the price with them. The path runs from a
 * symbol to its instrument, from there to a decimal count clamped to 0..10, and on to the text.
 * `PricePrecision` takes the same path but first tries the list index it remembers for the symbol,
 * checking it against the current list before using it.
 */
#include "price_format.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "state.hpp"

namespace ztx {

std::optional<int> increment_decimals(double increment) {
  if (!std::isfinite(increment) || increment <= 0.0) return std::nullopt;
  // An increment of d decimals times 10^d is a whole number of at least one, up to the binary
  // rounding of both (0.00001 × 10⁵ is 1.0000000000000002): a millionth absorbs that and still
  // tells 0.3333 × 10³ from a whole number.
  constexpr double kSlack = 1e-6;
  // For 0.25 the loop sees 0.25, 2.5 and then 25, so the answer is 2. The test for at least one
  // matters for tiny increments: 0.00000001 at scale 1 lies within the slack of zero and would
  // otherwise pass as whole with no decimals.
  double scale = 1.0;
  for (int decimals = 0; decimals < kMaxPriceDecimals; ++decimals, scale *= 10.0) {
    const double scaled = increment * scale;
    const double whole = std::round(scaled);
    if (whole >= 1.0 && std::abs(scaled - whole) <= kSlack) return decimals;
  }
  return kMaxPriceDecimals;
}

int price_decimals(const Instrument& instrument) {
  int decimals = kDefaultPriceDecimals;
  if (instrument.precision) {
    decimals = *instrument.precision;
  } else if (instrument.price_increment) {
    decimals = increment_decimals(*instrument.price_increment).value_or(kDefaultPriceDecimals);
  }
  return std::clamp(decimals, 0, kMaxPriceDecimals);
}

// The pointer leads into the caller's vector, so it lasts only until that vector changes.
const Instrument* find_instrument(const std::vector<Instrument>& instruments, std::string_view symbol) {
  const auto found = std::find_if(instruments.begin(), instruments.end(),
                                  [&](const Instrument& i) { return i.symbol == symbol; });
  return found == instruments.end() ? nullptr : &*found;
}

int price_decimals_for(const std::vector<Instrument>& instruments, std::string_view symbol) {
  const Instrument* instrument = find_instrument(instruments, symbol);
  return instrument ? price_decimals(*instrument) : kDefaultPriceDecimals;
}

std::string format_price(double price, int decimals) {
  return fmt::format("{:.{}f}", price, std::clamp(decimals, 0, kMaxPriceDecimals));
}

std::string price_text_for(const AppState& state, std::string_view symbol, double price) {
  return format_price(price, price_decimals_for(state.instruments, symbol));
}

int PricePrecision::decimals(const std::vector<Instrument>& instruments, std::string_view symbol) {
  const auto remembered = index_of_.find(symbol);
  // The bounds check must come first: the list may have become shorter since the index was stored.
  if (remembered != index_of_.end() && remembered->second < instruments.size() &&
      instruments[remembered->second].symbol == symbol) {
    return price_decimals(instruments[remembered->second]);
  }
  const Instrument* instrument = find_instrument(instruments, symbol);
  if (instrument == nullptr) {
    if (remembered != index_of_.end()) index_of_.erase(remembered);
    return kDefaultPriceDecimals;
  }
  // An index is kept rather than a pointer, because a growing vector may move its elements.
  const auto index = static_cast<std::size_t>(instrument - instruments.data());
  if (remembered != index_of_.end()) {
    remembered->second = index;
  } else {
    index_of_.emplace(std::string(symbol), index);
  }
  return price_decimals(*instrument);
}

std::string PricePrecision::text(const std::vector<Instrument>& instruments, std::string_view symbol,
                                 double price) {
  return format_price(price, decimals(instruments, symbol));
}

}  // namespace ztx
