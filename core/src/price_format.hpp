// How many decimals the prices of an instrument are shown and prefilled with, and the text of a
// price at that many decimals: one rule for the screen, the order form and the hotkeys, so what
// the trader sees is what the order carries. The functions are pure and safe from any thread; a
// `PricePrecision` index belongs to one thread (the `App`'s, on the main thread).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records.hpp"

namespace ztx {

struct AppState;

// Used when nothing is known about an instrument: cents, as for US stocks.
inline constexpr int kDefaultPriceDecimals = 2;
// Beyond this a price text is noise: no instrument quotes finer than 10⁻¹⁰.
inline constexpr int kMaxPriceDecimals = 10;

// The decimals a price increment needs: 0.00001 → 5, 0.25 → 2, 0.5 → 1, 1 → 0; an increment
// finer than 10⁻¹⁰ gives 10. Nothing for an increment that is not a positive finite number.
std::optional<int> increment_decimals(double increment);

// The decimals of an instrument's prices: its `precision` when given, else what its
// `price_increment` needs, else two; always within 0..10.
int price_decimals(const Instrument& instrument);

// The instrument listed under `symbol`, or null.
const Instrument* find_instrument(const std::vector<Instrument>& instruments, std::string_view symbol);

// The decimals of `symbol`'s prices among `instruments`; two for a symbol not listed.
int price_decimals_for(const std::vector<Instrument>& instruments, std::string_view symbol);

// `price` with `decimals` digits after the point (clamped to 0..10), the text nearest to its
// binary value: 1.08453 at 5 → "1.08453", 189.5 at 2 → "189.50".
std::string format_price(double price, int decimals);

// `price` at the decimals of `symbol` in the state's instruments: the text to show or prefill.
std::string price_text_for(const AppState& state, std::string_view symbol, double price);

// The same look-up for a screen that formats many prices a frame: knows where each symbol sits
// in the instrument list, learned before the frame (`learn`), so that drawing only reads. Every
// answer is read from the list as it is now — an entry found at its learned place is used,
// anything else is looked for in the list — so an instrument that arrives later, or replaces an
// earlier one, shows at once, learned or not. One thread only.
class PricePrecision {
 public:
  // Learns the places of `instruments`' symbols; nothing to do when the list is the one learned
  // (same storage, same length: a list replaced or grown is learned again).
  void learn(const std::vector<Instrument>& instruments);
  int decimals(const std::vector<Instrument>& instruments, std::string_view symbol) const;
  std::string text(const std::vector<Instrument>& instruments, std::string_view symbol,
                   double price) const;

 private:
  struct SymbolHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view symbol) const {
      return std::hash<std::string_view>{}(symbol);
    }
  };
  std::unordered_map<std::string, std::size_t, SymbolHash, std::equal_to<>> index_of_;
  const Instrument* learned_data_ = nullptr;
  std::size_t learned_size_ = 0;
};

}  // namespace ztx
