#include "order_request.hpp"

namespace ztx {

std::string_view to_string(OrderSide side) { return side == OrderSide::Buy ? "BUY" : "SELL"; }
std::string_view to_string(OrderKind kind) { return kind == OrderKind::Limit ? "LIMIT" : "MARKET"; }
std::string_view to_string(TimeInForce tif) { return tif == TimeInForce::Day ? "DAY" : "GTC"; }

}  // namespace ztx
