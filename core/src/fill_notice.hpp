// What the footer says when a new report of an order shows it filled, part-filled or rejected:
// "Filled BUY AAPL ×1 @ 187.45", "Part-filled BUY AAPL 3/5 @ 187.45", "Rejected SELL TSLA ×5:
// Insufficient buying power". One rule for both brokers, called by the session where order reports are applied.
// Pure functions: safe anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session_orders.hpp"
#include "records.hpp"

namespace ztx {

// The notice for `after`, the newest report of an order, given `before`, the report last seen of
// it (null for an order seen for the first time): only news counts — a fill or rejection that
// `before` already showed, or a report that changes nothing about them, gives nothing. Prices
// have `price_decimals` decimals.
std::optional<std::string> fill_notice(const Order* before, const Order& after, int price_decimals);

// Whether an order first seen now changed at or after `since_ms` (its modified, last fill or
// creation time, the first one present): a fill of this session rather than one of earlier in the
// day that a history or a fresh connection brings. An order without any time is never news.
bool changed_since(const Order& order, std::int64_t since_ms);

// The notices of one order report, oldest first: each order of `report` compared with `seen`, the
// last copies by order key (first-seen orders count when `changed_since(since_ms)`), prices at the
// decimals of their instrument in `instruments`.
std::vector<std::string> report_notices(const SessionOrders& seen,
                                        const std::vector<Order>& report,
                                        const std::vector<Instrument>& instruments,
                                        std::int64_t since_ms);

}  // namespace ztx
