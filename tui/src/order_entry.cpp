/*
 * Runs the order form from opening to sending. Opening resets the record and prefills it; each
 * later key edits one field and then brings an untouched price back in line with the quote. The
 * fields stay plain text until Enter, when read_order_form turns them into a request or a message
 * and send_order gives the request to the desk. The answer comes through a callback that points at
 * the form and the mode, so both must outlive it.
 */
#include "order_entry.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "desk.hpp"
#include "debug_log.hpp"
#include "limit_price.hpp"
#include "order_gate.hpp"
#include "orders_view.hpp"
#include "termkit/unicode.hpp"
#include "text_edit.hpp"

namespace ztx {

namespace {

using termkit::NamedKey;

void toggle_field(OrderEntry& entry) {
  switch (entry.field) {
    case OrderField::Side:
      // The side decides which quote price applies. When the flip comes from order_entry_key,
      // prefill_price runs afterwards and an untouched price follows it.
      entry.side = entry.side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
      break;
    case OrderField::Type:
      entry.order_type =
          entry.order_type == OrderKind::Limit ? OrderKind::Market : OrderKind::Limit;
      break;
    case OrderField::Tif:
      entry.tif = entry.tif == TimeInForce::Day ? TimeInForce::Gtc : TimeInForce::Day;
      break;
    default:
      break;
  }
}

// Null for the three choice fields, which have no text, so callers must test the result. Otherwise
// it points into the entry itself and edits through it change the form.
std::string* focused_text(OrderEntry& entry) {
  switch (entry.field) {
    case OrderField::Symbol:
      return &entry.symbol;
    case OrderField::Quantity:
      return &entry.quantity;
    case OrderField::Price:
      return &entry.price;
    default:
      return nullptr;
  }
}

void type_char(OrderEntry& entry, char32_t ch) {
  switch (entry.field) {
    case OrderField::Symbol:
      // Only a to z are raised, so b becomes B; other characters are appended unchanged as UTF-8.
      termkit::append_utf8(entry.symbol, ch >= U'a' && ch <= U'z' ? ch - U'a' + U'A' : ch);
      break;
    case OrderField::Quantity:
    case OrderField::Price:
      // Signs, letters and spaces are dropped here. A second dot still gets in and is refused by
      // parse_decimal when the order is read.
      if ((ch >= U'0' && ch <= U'9') || ch == U'.') {
        std::string& text = entry.field == OrderField::Price ? entry.price : entry.quantity;
        text.push_back(static_cast<char>(ch));
        if (entry.field == OrderField::Price) entry.price_edited = true;
      }
      break;
    default:
      if (ch == U' ') toggle_field(entry);
      break;
  }
}

void erase_char(OrderEntry& entry) {
  std::string* text = focused_text(entry);
  if (text == nullptr) return;
  pop_utf8(*text);
  // Set even if the field was already empty. Without it, prefill_price would put the quote back on
  // the same key press and the price could never be cleared.
  if (entry.field == OrderField::Price) entry.price_edited = true;
}

OrderField next_field(OrderField field, bool backwards) {
  // Must equal the number of OrderField values. Going back adds 5 instead of subtracting 1, which
  // keeps the sum from going negative: from Symbol (0) it gives 5, Tif; forwards from Tif, 6 % 6
  // is 0.
  constexpr int kFields = 6;
  const int step = backwards ? kFields - 1 : 1;
  return static_cast<OrderField>((static_cast<int>(field) + step) % kFields);
}

void move_focus(OrderEntry& entry, Desk& desk, bool backwards) {
  // Subscribing waits until the focus leaves the symbol field, so half-typed symbols are not
  // subscribed on every letter.
  if (entry.field == OrderField::Symbol && !entry.symbol.empty()) {
    desk.session.subscribe(entry.symbol);
  }
  entry.field = next_field(entry.field, backwards);
}

// Typed letters are already capitals, but a prefilled symbol may not be. Bytes of multi-byte UTF-8
// characters lie outside a to z and pass through untouched.
std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void send_order(OrderEntry& entry, Desk& desk, const Mode& mode) {
  auto order = read_order_form(entry);
  if (!order) {
    entry.message = order.error();
    return;
  }
  const std::string label = fmt::format("{} {} ×{}", order->side == OrderSide::Buy ? "Buy" : "Sell",
                                        order->symbol, plain_number(order->quantity));
  if (desk.give(Command{.action = command::PlaceOrder{*order},
                           .pending = "Sending…",
                           .label = label,
                           .may_have = "the order may have been placed"},
                   // The form stays open after a send, so a second Enter would send the same
                   // order again: the gate tells it apart by the form's contents.
                   form_press(*order),
                   [entry = &entry, mode = &mode](Desk& done, const SendOutcome& outcome) {
                     // Runs when the outcome is known, so it reads the mode as it is then, not as
                     // it was when Enter was pressed.
                     std::string text = outcome_status(outcome, "Sent: " + outcome.text, "Error");
                     // The trader may have closed the form meanwhile: the answer still shows.
                     if (*mode == Mode::OrderEntryPopup) {
                       entry->message = std::move(text);
                     } else {
                       done.status = std::move(text);
                     }
                   })) {
    entry.message = "Sending…";
  } else {
    // A refused send leaves the form open and shows the desk's status text inside it.
    entry.message = desk.status;
  }
}

// Keeps the price on the quote of the symbol in the form, unless the trader has touched it: a
// price left from the previous symbol would be refused, or worse, sent.
void prefill_price(OrderEntry& entry, const AppState& state) {
  if (entry.price_edited) return;
  std::optional<std::string> price;
  if (!entry.symbol.empty()) price = quote_price_text(state, entry.symbol, entry.side);
  // No quote means an empty price, so the old symbol's price goes as soon as the symbol text
  // changes to one without a quote.
  entry.price = price.value_or("");
}

}  // namespace

// Assigning a fresh record also clears the message and price_edited, and a field added later is
// reset without a change here.
void OrderEntry::reset(OrderSide new_side) { *this = OrderEntry{.side = new_side}; }

std::expected<OrderRequest, std::string> read_order_form(const OrderEntry& entry) {
  OrderRequest order{.symbol = upper_ascii(std::string(trim(entry.symbol))),
                     .side = entry.side,
                     .kind = entry.order_type,
                     .tif = entry.tif};
  if (order.symbol.empty()) return std::unexpected("Enter symbol");
  const auto quantity = parse_decimal(entry.quantity);
  if (!quantity || !valid_quantity(*quantity)) return std::unexpected("Enter valid quantity");
  order.quantity = *quantity;
  // A market order never looks at the price text: limit_price stays unset even if the field holds
  // something unreadable.
  if (entry.order_type == OrderKind::Limit) {
    order.limit_price = parse_decimal(entry.price);
    // Zero parses as a decimal, so "0.00" gets this far and is refused here.
    if (!order.limit_price || !(*order.limit_price > 0.0)) {
      return std::unexpected("Enter valid price");
    }
  }
  return order;
}

std::optional<std::string> quote_price_text(const AppState& state, const std::string& symbol,
                                            OrderSide side) {
  const auto quote = state.quotes.find(symbol);
  if (quote == state.quotes.end()) return std::nullopt;
  const auto price = quote_side_price(quote->second, side);
  if (!price) return std::nullopt;
  return price_text_for(state, symbol, *price);
}

std::optional<double> parse_decimal(std::string_view text) {
  text = trim(text);
  bool digit = false;
  int dots = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' || ++dots > 1) {
      return std::nullopt;
    }
  }
  // A lone "." passes the character test above, so at least one digit is required.
  if (!digit) return std::nullopt;
  double value = 0.0;
  // from_chars ignores the locale, so the decimal mark is always a dot. ".5" gives 0.5 and "5."
  // gives 5, while a number too large for a double comes back as an error and is refused.
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

void open_order_entry(OrderEntry& entry, Desk& desk, Mode& mode,
                      const std::optional<std::string>& selected, OrderSide side) {
  if (desk.session.orders_off()) {
    desk.status = kOrdersOff;
    return;
  }
  if (!desk.connected()) {
    desk.status = "Not connected — press c to connect";
    return;
  }
  // An empty selected symbol counts as none, so the active symbol is used instead.
  const std::string symbol = selected && !selected->empty()
                                 ? *selected
                                 : desk.session.active_symbol().value_or("");
  entry.reset(side);
  if (!symbol.empty()) {
    entry.symbol = symbol;
    // With the symbol known, typing starts at the quantity; without one, the focus stays on the
    // symbol, where reset put it.
    entry.field = OrderField::Quantity;
    // price_edited stays false, so this price keeps following the quote on later keys. If no quote
    // is there yet, a later key fills it in.
    if (auto price = quote_price_text(desk.state(), symbol, side)) entry.price = *price;
    desk.session.subscribe(symbol);
  }
  mode = Mode::OrderEntryPopup;
}

void toggle_oe_field(OrderEntry& entry) { toggle_field(entry); }

void order_entry_key(OrderEntry& entry, Desk& desk, Mode& mode, const termkit::KeyEvent& key) {
  const termkit::KeyCode& code = key.code;
  if (code.is(NamedKey::Enter)) {
    // Returns before prefill_price, so the price sent is the one in the form and not a quote that
    // arrived since.
    send_order(entry, desk, mode);
    return;
  }
  if (code.is(NamedKey::Esc)) {
    mode = Mode::Normal;
    return;
  }
  if (const char32_t* ch = code.ch()) {
    type_char(entry, *ch);
  } else if (code.is(NamedKey::Backspace)) {
    erase_char(entry);
  } else if (code.is(NamedKey::Left) || code.is(NamedKey::Right)) {
    // Each choice has just two values, so both arrows do the same.
    toggle_field(entry);
  } else if (code.is(NamedKey::Tab)) {
    move_focus(entry, desk, key.mods.shift());
  }
  // Comes after the edit, because the key may have changed the symbol or the side that the price
  // depends on.
  prefill_price(entry, desk.state());
}

}  // namespace ztx
