// The precautionary limits check: one new order, the latest quote of its symbol and the trader's
// `[risk]` limits in; either nothing (the order may go) or the refusal text that names the limit
// and the numbers. Every order-placing path calls it before any request is sent. Pure function,
// safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "config.hpp"
#include "order_request.hpp"
#include "records.hpp"

namespace ztx {

// Quantity (absolute) over `max_order_quantity`, quantity × price over `max_order_value` (the
// limit price, or for a market order the quote's price on the order's side), and a limit price
// more than `max_price_deviation_pct` from the quote's mid (bid/ask, else last). Orders that
// close a position reduce risk and skip the quantity and value checks, not the price check. A
// limit of 0 is off; a check whose numbers are unknown (no quote) does not refuse.
std::optional<std::string> refuse_order(const OrderRequest& order,
                                        const std::optional<PriceQuote>& quote,
                                        const RiskConfig& limits);

}  // namespace ztx
