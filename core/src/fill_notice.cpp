/*
 * Compares two sightings of an order and words the difference as a notice. Each sighting is
 * reduced to a Progress, fill_state turns that into one of four states, and notice_of stays silent
 * unless the state changed or a partial fill grew. A whole report is checked against the session's
 * stored orders, with the order's time deciding for those not stored yet. The stored orders are
 * only read here, so a caller must ask for notices before recording the new report, or its fills
 * would look already seen.
 */
#include "fill_notice.hpp"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "price_format.hpp"

namespace ztx {

namespace {

enum class FillState : std::uint8_t { Open, PartFilled, Filled, Rejected };

// What telling news from a repeat needs of a report, whichever form holds it.
struct Progress {
  // The view does not own its text: the order it was taken from must outlive the Progress.
  std::optional<std::string_view> status;
  std::optional<double> filled_quantity;
};

Progress progress_of(const Order& order) { return {order.status, order.filled_quantity}; }
Progress progress_of(const SessionOrder& order) { return {order.status(), order.filled_quantity()}; }

// The sign is dropped, so a fill of -3 counts as 3; a missing, NaN or infinite quantity counts as
// 0 and cannot make an order look part-filled.
double filled_quantity(const Progress& order) {
  const double filled = std::fabs(order.filled_quantity.value_or(0.0));
  return std::isfinite(filled) ? filled : 0.0;
}

double total_quantity(const Order& order) { return std::fabs(order.quantity.value_or(0.0)); }

// The status wins over the quantity: REJECTED with 2 filled is Rejected. Any other status with a
// fill is PartFilled, and Open is the rest, whatever the status says.
FillState fill_state(const Progress& order) {
  const std::string_view status = order.status.value_or("");
  if (status == "REJECTED") return FillState::Rejected;
  if (status == "FILLED") return FillState::Filled;
  if (filled_quantity(order) > 0.0) return FillState::PartFilled;
  return FillState::Open;
}

// DXtrade reports the side only through the quantity's sign.
std::string_view side_text(const Order& order) {
  if (order.side) return *order.side;
  return order.quantity.value_or(0.0) < 0.0 ? "SELL" : "BUY";
}

// Whole quantities without a fraction: 1 → "1", 0.5 → "0.5".
std::string quantity_text(double quantity) { return fmt::format("{}", quantity); }

std::string price_suffix(const Order& order, int decimals) {
  // The price the fills were made at; a limit price would only be the worst it could be.
  if (!order.average_price || !std::isfinite(*order.average_price)) return {};
  return " @ " + format_price(*order.average_price, decimals);
}

std::optional<std::string> notice_of(const std::optional<Progress>& before, const Order& after,
                                     int price_decimals) {
  const Progress progress = progress_of(after);
  const FillState now = fill_state(progress);
  if (now == FillState::Open) return std::nullopt;
  if (before) {
    // Going from 2 to 3 filled of 5 is news, 3 to 3 is not. Without an earlier report this test is
    // skipped, so any state but Open gives a notice.
    const FillState was = fill_state(*before);
    const bool news = now != was || (now == FillState::PartFilled &&
                                      filled_quantity(progress) > filled_quantity(*before));
    if (!news) return std::nullopt;
  }
  const std::string symbol = after.instrument.value_or("?");
  const std::string_view side = side_text(after);
  const std::string total = quantity_text(total_quantity(after));
  switch (now) {
    case FillState::Filled:
      return fmt::format("Filled {} {} ×{}{}", side, symbol, total, price_suffix(after, price_decimals));
    case FillState::PartFilled:
      return fmt::format("Part-filled {} {} {}/{}{}", side, symbol,
                         quantity_text(filled_quantity(progress)), total,
                         price_suffix(after, price_decimals));
    case FillState::Rejected:
      if (after.reject_reason && !after.reject_reason->empty()) {
        return fmt::format("Rejected {} {} ×{}: {}", side, symbol, total, *after.reject_reason);
      }
      return fmt::format("Rejected {} {} ×{}", side, symbol, total);
    case FillState::Open:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> fill_notice(const Order* before, const Order& after, int price_decimals) {
  return notice_of(before ? std::optional(progress_of(*before)) : std::nullopt, after, price_decimals);
}

bool changed_since(const Order& order, std::int64_t since_ms) {
  // The first time present decides, not the latest: modified at 100 and last filled at 200 is not
  // a change since 150.
  const std::optional<std::int64_t> when =
      order.modified_time ? order.modified_time
                          : (order.last_fill_time ? order.last_fill_time : order.created_time);
  return when && *when >= since_ms;
}

std::vector<std::string> report_notices(const SessionOrders& seen, const std::vector<Order>& report,
                                        const std::vector<Instrument>& instruments,
                                        std::int64_t since_ms) {
  std::vector<std::string> notices;
  for (const Order& order : report) {
    const std::string_view key = order_key(order);
    // Without a key no earlier copy can be matched, so a repeat could not be told from news.
    if (key.empty()) continue;
    const std::optional<SessionOrder> before = seen.find(key);
    if (!before && !changed_since(order, since_ms)) continue;
    const int decimals = price_decimals_for(instruments, order.instrument.value_or(""));
    const std::optional<Progress> seen_before =
        before ? std::optional(progress_of(*before)) : std::nullopt;
    if (auto notice = notice_of(seen_before, order, decimals)) notices.push_back(std::move(*notice));
  }
  return notices;
}

}  // namespace ztx
