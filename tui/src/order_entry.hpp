// The order entry form: its record (`OrderEntry`, drawn by the screen), opening it with a side
// and a prefill, its key handler and sending the typed order. Called by the keys b and s and by
// the event loop in `OrderEntryPopup` mode. Main thread only, as part of the `App`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mode.hpp"
#include "order_request.hpp"
#include "termkit/keys.hpp"

namespace ztx {

struct Desk;
struct AppState;

// The six fields in focus order.
enum class OrderField : std::uint8_t { Symbol, Quantity, Price, Side, Type, Tif };

struct OrderEntry {
  std::string symbol;
  std::string quantity;
  std::string price;
  std::string message;
  OrderSide side = OrderSide::Buy;
  OrderKind order_type = OrderKind::Limit;
  TimeInForce tif = TimeInForce::Day;
  OrderField field = OrderField::Symbol;
  // The trader typed or erased in the price field since the form opened: from then on the price
  // is theirs and the quote no longer fills it.
  bool price_edited = false;

  // Every text empty, the given side, LIMIT, DAY, the symbol field focused.
  void reset(OrderSide new_side = OrderSide::Buy);
};

// The order the form describes, or the message that says which field is wrong ("Enter symbol",
// "Enter valid quantity", "Enter valid price"); the symbol is trimmed and upper-cased.
std::expected<OrderRequest, std::string> read_order_form(const OrderEntry& entry);

// Opens the form for `side` (`mode` OrderEntryPopup), prefilled from `selected` (the selected
// row's symbol) or else the active symbol, and the quote. Without a connection it only says so
// in the status line.
void open_order_entry(OrderEntry& entry, Desk& desk, Mode& mode,
                      const std::optional<std::string>& selected, OrderSide side);

// Handles one key press while the form is open; Enter sends, Esc closes.
void order_entry_key(OrderEntry& entry, Desk& desk, Mode& mode, const termkit::KeyEvent& key);

// Flips side, type or time in force when one of them has the focus; nothing on text fields.
void toggle_oe_field(OrderEntry& entry);

// The quote price the form offers for `symbol`: ask (buy) or bid (sell), else last, at the
// instrument's decimals (two when unknown), so the form sends what the quote strip shows.
std::optional<std::string> quote_price_text(const AppState& state, const std::string& symbol,
                                            OrderSide side);

// A typed decimal: digits with at most one "." and at least one digit, surrounding white space
// ignored. Nothing for any other text, so "1.2.3", "1e3" and "-1" are refused.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace ztx
