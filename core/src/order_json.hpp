// The journal's text of an order (its raw_json column), written straight into a caller's buffer.
// The text is what nlohmann's dump of the same record always gave (same keys in the same order,
// same numbers, same escapes, invalid UTF-8 replaced by U+FFFD), so journals old and new hold the
// same bytes; only the tree in between is gone, which made the journal too slow for bursts.
#pragma once

#include <string>

#include "types.hpp"

namespace ztx {

// Appends encode_order(order)'s text to `out`.
void append_order_json(std::string& out, const Order& order);
// Appends encode_order_leg(leg)'s text to `out`.
void append_order_leg_json(std::string& out, const OrderLeg& leg);

}  // namespace ztx
