// The journal's text of an order (its raw_json column), written straight into a caller's buffer.
// The text is what nlohmann's dump of the same record always gave (same keys in the same order,
// same numbers, same escapes, invalid UTF-8 replaced by U+FFFD), so journals old and new hold the
// same bytes; only the tree in between is gone, which made the journal too slow for bursts.
#pragma once

#include <string>

#include "records.hpp"

namespace ztx {

// Appends the order's journal text to `out`: compact JSON with the 23 order keys in their fixed
// order, `null` for absent values.
void append_order_json(std::string& out, const Order& order);
// Appends one leg's text as it appears inside an order's.
void append_order_leg_json(std::string& out, const OrderLeg& leg);

}  // namespace ztx
