#include "hotkeys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <limits>
#include <utility>

#include "app.hpp"
#include "debug_log.hpp"
#include "keys.hpp"
#include "order_send.hpp"
#include "price_format.hpp"

namespace ztx {

namespace {

using termkit::KeyCode;
using termkit::KeyMod;
using termkit::NamedKey;

struct NamedChordKey {
  std::string_view name;
  KeyCode code;
};

constexpr std::array<NamedChordKey, 9> kNamedKeys = {{
    {"Enter", NamedKey::Enter},
    {"Esc", NamedKey::Esc},
    {"Tab", NamedKey::Tab},
    {"Backspace", NamedKey::Backspace},
    {"Up", NamedKey::Up},
    {"Down", NamedKey::Down},
    {"Left", NamedKey::Left},
    {"Right", NamedKey::Right},
    {"Space", KeyCode::Char(U' ')},
}};

std::optional<KeyCode> chord_key(std::string_view name) {
  // A single byte above 0x7f is part of a longer UTF-8 character, never a key of its own.
  if (name.size() == 1 && static_cast<unsigned char>(name[0]) < 0x80) {
    return KeyCode::Char(static_cast<char32_t>(name[0]));
  }
  for (const NamedChordKey& named : kNamedKeys) {
    if (named.name == name) return named.code;
  }
  // Function keys, "F1" to "F12".
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] != '0') {
    int number = 0;
    for (char digit : name.substr(1)) {
      if (digit < '0' || digit > '9') return std::nullopt;
      number = number * 10 + (digit - '0');
    }
    if (number >= 1 && number <= 12) return KeyCode::F(static_cast<std::uint8_t>(number));
  }
  return std::nullopt;
}

KeyMod modifier_word(std::string_view word) {
  if (word == "Shift") return KeyMod::Shift;
  if (word == "Alt") return KeyMod::Alt;
  if (word == "Ctrl") return KeyMod::Ctrl;
  return KeyMod::None;
}

// A quantity as the status line shows it: truncated toward zero, NaN as 0, clamped to 64 bits.
long long whole_number(double quantity) {
  if (std::isnan(quantity)) return 0;
  constexpr double kLimit = 9223372036854775807.0;
  if (quantity >= kLimit) return std::numeric_limits<long long>::max();
  if (quantity <= -kLimit) return std::numeric_limits<long long>::min();
  return static_cast<long long>(std::trunc(quantity));
}

const Position* position_in(const AppState& state, std::string_view symbol) {
  const auto found = std::find_if(state.positions.begin(), state.positions.end(),
                                  [&](const Position& p) { return p.symbol == symbol; });
  return found == state.positions.end() ? nullptr : &*found;
}

// What the status line says for one order-placing action.
struct LimitOrderTexts {
  std::string_view debug_action;  // "limit_buy"
  std::string_view pending;       // "Buying"
  std::string_view done;          // "Buy"
  std::string_view failed;        // "Buy error"
};

constexpr LimitOrderTexts kBuyTexts{"limit_buy", "Buying", "Buy", "Buy error"};
constexpr LimitOrderTexts kSellTexts{"limit_sell", "Selling", "Sell", "Sell error"};
constexpr LimitOrderTexts kCloseHalfTexts{"close_half", "Closing ½", "Close ½", "Close ½ error"};

void send_limit_order(App& app, const std::string& symbol, OrderSide side, double quantity,
                      double price, OrderPurpose purpose, const LimitOrderTexts& texts) {
  const OrderRequest order{.symbol = symbol,
                           .side = side,
                           .kind = OrderKind::Limit,
                           .tif = TimeInForce::Day,
                           .quantity = quantity,
                           .limit_price = price,
                           .purpose = purpose};
  if (auto refusal = order_refusal(app, order)) {
    debug_log("hotkey {} {} x{} @ {:.2f} refused: {}", texts.debug_action, symbol,
              plain_number(quantity), price, *refusal);
    app.status = std::move(*refusal);
    return;
  }
  debug_log("hotkey {} {} x{} @ {:.2f}", texts.debug_action, symbol, plain_number(quantity), price);
  const std::string price_text = price_text_for(app.state, symbol, price);
  app.status =
      fmt::format("{} {} ×{} @ {}…", texts.pending, symbol, whole_number(quantity), price_text);
  const std::string label = fmt::format("{} {} ×{}", texts.done, symbol, whole_number(quantity));
  const SendOutcome outcome = place_order_request(app, order, label);
  app.status = outcome_status(outcome, fmt::format("{} @ {} → {}", label, price_text, outcome.text),
                              texts.failed);
}

void limit_order_hotkey(App& app, const std::string& symbol, const HotkeyBinding& binding,
                        OrderSide side) {
  const double quantity = binding.quantity.value_or(1.0);
  // The file may say 0, -1 or nan; none of them is an order a trader means.
  if (!(quantity > 0.0) || !std::isfinite(quantity)) {
    app.status = fmt::format("Hotkey {}: quantity must be a positive number", binding.key);
    return;
  }
  const auto price = get_limit_price(app, symbol, side, binding.price_offset);
  if (!price) {
    app.status = fmt::format("No quote for {} — press r", symbol);
    return;
  }
  send_limit_order(app, symbol, side, quantity, *price, OrderPurpose::Open,
                   side == OrderSide::Buy ? kBuyTexts : kSellTexts);
}

void close_position_hotkey(App& app, const std::string& symbol) {
  const Position* position = position_in(app.state, symbol);
  if (position == nullptr) {
    app.status = fmt::format("No open position in {}", symbol);
    return;
  }
  const std::string code = position_code(*position);
  debug_log("hotkey close_position {}", symbol);
  close_position_now(app, code, symbol);
}

void close_half_hotkey(App& app, const std::string& symbol) {
  const Position* position = position_in(app.state, symbol);
  // Without a real quantity there is nothing to halve: sending 1 would open a new position.
  if (position == nullptr || !position->quantity || *position->quantity == 0.0 ||
      !std::isfinite(*position->quantity)) {
    app.status = fmt::format("No open position in {}", symbol);
    return;
  }
  const double held = std::abs(*position->quantity);
  // At least 1, but never more than the position holds, so it cannot reverse.
  const double quantity = std::min(held, std::max(held / 2.0, 1.0));
  const OrderSide side = *position->quantity < 0.0 ? OrderSide::Buy : OrderSide::Sell;
  const auto price = get_limit_price(app, symbol, side, std::nullopt);
  if (!price) {
    app.status = fmt::format("No quote for {} — press r", symbol);
    return;
  }
  send_limit_order(app, symbol, side, quantity, *price, OrderPurpose::Close, kCloseHalfTexts);
}

}  // namespace

std::optional<Chord> parse_chord(std::string_view text) {
  termkit::Modifiers mods;
  std::size_t start = 0;
  for (std::size_t plus = text.find('+'); plus != std::string_view::npos;
       plus = text.find('+', start)) {
    mods = mods.with(modifier_word(text.substr(start, plus - start)));
    start = plus + 1;
  }
  const auto code = chord_key(text.substr(start));
  if (!code) return std::nullopt;
  return Chord{*code, mods};
}

std::optional<std::string> hotkey_problem(const std::vector<HotkeyBinding>& bindings) {
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const HotkeyBinding& binding = bindings[i];
    const std::string_view key = binding.key;
    // Matching forgives words it does not know; a file is better told about them at once than
    // left with a binding that fires on the bare key or never.
    std::size_t start = 0;
    for (std::size_t plus = key.find('+'); plus != std::string_view::npos;
         plus = key.find('+', start)) {
      if (modifier_word(key.substr(start, plus - start)) == KeyMod::None) {
        return fmt::format("hotkeys[{}]: unknown modifier \"{}\" in key \"{}\" (Shift, Alt, Ctrl)",
                           i, key.substr(start, plus - start), key);
      }
      start = plus + 1;
    }
    if (!parse_chord(key)) {
      return fmt::format("hotkeys[{}]: unknown key \"{}\" (a character, F1–F12, Enter, Esc, "
                         "Tab, Backspace, Up, Down, Left, Right or Space)",
                         i, key);
    }
    if (binding.action != "limit_buy" && binding.action != "limit_sell" &&
        binding.action != "close_half" && binding.action != "close_position") {
      return fmt::format("hotkeys[{}]: unknown action \"{}\" (limit_buy, limit_sell, close_half, "
                         "close_position)",
                         i, binding.action);
    }
  }
  return std::nullopt;
}

bool chord_matches(std::string_view text, const termkit::KeyEvent& key) {
  const auto chord = parse_chord(text);
  if (!chord || chord->code != key.code) return false;
  return chord->mods == key.mods || chord->mods == key.mods.with(KeyMod::Shift);
}

const HotkeyBinding* find_hotkey(const std::vector<HotkeyBinding>& bindings,
                                 const termkit::KeyEvent& key) {
  const auto found = std::find_if(bindings.begin(), bindings.end(), [&](const HotkeyBinding& b) {
    return chord_matches(b.key, key);
  });
  return found == bindings.end() ? nullptr : &*found;
}

double round_price(const AppState& state, std::string_view symbol, double price) {
  const Instrument* instrument = find_instrument(state.instruments, symbol);
  const double step = instrument != nullptr && instrument->price_increment &&
                              std::isfinite(*instrument->price_increment) &&
                              *instrument->price_increment > 0.0
                          ? *instrument->price_increment
                          : 0.0;
  if (step > 0.0) price = std::round(price / step) * step;
  // Also after the grid (211 × 0.05 is 10.550000000000001 in binary floating point): to the
  // instrument's own decimals when it has them, so the order carries what the screen shows.
  const int decimals = instrument != nullptr && step == 0.0 && instrument->precision
                           ? price_decimals(*instrument)
                           : 8;
  const double scale = std::pow(10.0, decimals);
  const double scaled = std::round(price * scale) / scale;
  return std::isfinite(scaled) ? scaled : price;
}

std::optional<double> get_limit_price(const App& app, std::string_view symbol, OrderSide side,
                                      std::optional<double> offset) {
  const auto quote = app.state.quotes.find(std::string(symbol));
  if (quote == app.state.quotes.end()) return std::nullopt;
  const PriceQuote& q = quote->second;
  std::optional<double> price = side == OrderSide::Buy ? q.ask : q.bid;
  if (!price) price = q.last;
  if (!price) return std::nullopt;
  const double limit = round_price(app.state, symbol, *price + offset.value_or(0.0));
  // A NaN or infinite offset must not reach the broker as a price.
  if (!std::isfinite(limit)) return std::nullopt;
  return limit;
}

void run_hotkey(App& app, const HotkeyBinding& binding) {
  if (!app.active_symbol) {
    app.status = "No active symbol — navigate to a position or order first";
    return;
  }
  const std::string symbol = *app.active_symbol;
  if (binding.action == "limit_buy") {
    limit_order_hotkey(app, symbol, binding, OrderSide::Buy);
  } else if (binding.action == "limit_sell") {
    limit_order_hotkey(app, symbol, binding, OrderSide::Sell);
  } else if (binding.action == "close_position") {
    close_position_hotkey(app, symbol);
  } else if (binding.action == "close_half") {
    close_half_hotkey(app, symbol);
  } else {
    app.status = fmt::format("Unknown hotkey action: {}", binding.action);
  }
}

}  // namespace ztx
