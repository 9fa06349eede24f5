// An order's journal text as a string (`encode_order`, `encode_order_leg`), for the tests, fuzz
// targets and benchmarks that compare or feed it; the program itself only appends it to a buffer
// (journal/src/order_json.hpp, whose writer this calls: link ztx_journal or compile it).
// Pure functions: reentrant.
#pragma once

#include <string>

#include "order_json.hpp"
#include "records.hpp"

namespace ztx {

// Compact JSON with the 23 order keys in their fixed order, `null` for absent values.
inline std::string encode_order(const Order& order) {
  std::string out;
  // Room for a one-leg order with the usual texts, so the writer rarely grows the buffer.
  out.reserve(768);
  append_order_json(out, order);
  return out;
}

inline std::string encode_order_leg(const OrderLeg& leg) {
  std::string out;
  append_order_leg_json(out, leg);
  return out;
}

}  // namespace ztx
