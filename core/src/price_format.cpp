/*
 * Settles how many decimals a price gets and writes it with that many. The count comes from the
 * instrument, which is found by scanning the list for its symbol. `PricePrecision` puts a hash
 * index of list positions in front of that scan: `learn` fills it, and a look-up falls back to the
 * scan when the learned position does not hold.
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
  double scale = 1.0;
  for (int decimals = 0; decimals < kMaxPriceDecimals; ++decimals, scale *= 10.0) {
    const double scaled = increment * scale;
    const double whole = std::round(scaled);
    // 0.25 gives 0.25, 2.5 and then 25, so 2 decimals. Without the test for at least one,
    // 0.0000001 would pass at 0 decimals, being within the slack of zero.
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
  // The precision is taken as given up to here: -1 becomes 0 and 12 becomes 10.
  return std::clamp(decimals, 0, kMaxPriceDecimals);
}

const Instrument* find_instrument(const std::vector<Instrument>& instruments, std::string_view symbol) {
  // An instrument without a symbol matches nothing, not even an empty `symbol`. The pointer
  // returned points into the caller's list and lasts only until that list changes.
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

void PricePrecision::learn(const std::vector<Instrument>& instruments) {
  // Entries changed in place are not noticed here; `decimals` makes up for it by checking the
  // symbol at the learned position.
  if (instruments.data() == learned_data_ && instruments.size() == learned_size_) return;
  index_of_.clear();
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    // The first of a symbol listed twice, as `find_instrument` answers.
    if (instruments[i].symbol) index_of_.emplace(*instruments[i].symbol, i);
  }
  learned_data_ = instruments.data();
  learned_size_ = instruments.size();
}

int PricePrecision::decimals(const std::vector<Instrument>& instruments,
                             std::string_view symbol) const {
  const auto learned = index_of_.find(symbol);
  // The bound comes first because the list may have shrunk since `learn`.
  if (learned != index_of_.end() && learned->second < instruments.size() &&
      instruments[learned->second].symbol == symbol) {
    return price_decimals(instruments[learned->second]);
  }
  return price_decimals_for(instruments, symbol);
}

std::string PricePrecision::text(const std::vector<Instrument>& instruments,
                                 std::string_view symbol, double price) const {
  return format_price(price, decimals(instruments, symbol));
}

}  // namespace ztx
