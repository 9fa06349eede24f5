#include "order_entry.hpp"

#include "app.hpp"

namespace ztx {

std::string_view to_string(OrderSide side) { return side == OrderSide::Buy ? "BUY" : "SELL"; }
std::string_view to_string(OrderKind kind) { return kind == OrderKind::Limit ? "LIMIT" : "MARKET"; }
std::string_view to_string(TimeInForce tif) { return tif == TimeInForce::Day ? "DAY" : "GTC"; }

void OrderEntry::reset(OrderSide new_side) { *this = OrderEntry{.side = new_side}; }

void open_order_entry(App& app, OrderSide side) {
  if (!app.handle) {
    app.status = "Not connected — press c to connect";
    return;
  }
  app.order_entry.reset(side);
  app.mode = Mode::OrderEntryPopup;
}

void order_entry_key(App& app, const termkit::KeyEvent& key) {
  if (key.code.is(termkit::NamedKey::Esc)) app.mode = Mode::Normal;
}

}  // namespace ztx
