// The program's records read from DXtrade's JSON, keyed by its field names (orderId, positionKey,
// quantityIncrement, …): the answers of the web API and the bodies of push messages. Strict by
// field kind; `string_or_number` and `nan_as_none` (json_reading.hpp) are the only lenient fields.
// Called by the connector's requests, handle and push decoder. Pure functions: reentrant.
#pragma once

#include <string_view>
#include <vector>

#include "error.hpp"
#include "json_reading.hpp"
#include "records.hpp"

namespace ztx::dxtrade {

// From JSON text (a key given twice in one object is an error) or from a parsed value; both give
// the same record for the same input. Errors are `Error::Kind::Json` with the reader's message.

Result<Order> decode_order(const Json& value);
Result<Order> decode_order(std::string_view text);
Result<std::vector<Order>> decode_orders(const Json& value);
Result<std::vector<Order>> decode_orders(std::string_view text);
Result<OrderLeg> decode_order_leg(const Json& value);
Result<Position> decode_position(const Json& value);
Result<Position> decode_position(std::string_view text);
Result<std::vector<Position>> decode_positions(const Json& value);
Result<PositionKey> decode_position_key(const Json& value);
Result<Instrument> decode_instrument(const Json& value);
Result<Instrument> decode_instrument(std::string_view text);
Result<std::vector<Instrument>> decode_instruments(const Json& value);
Result<AccountMetrics> decode_account_metrics(const Json& value);
Result<AccountMetrics> decode_account_metrics(std::string_view text);

}  // namespace ztx::dxtrade
