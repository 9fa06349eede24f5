// Conversions from TWS API records (tws::) into the program's records, and the small text rules
// of the IBKR connector (status and type words, connect hints, order id parsing).
// Called by the IBKR connector's fetches, handle and push threads. Pure functions: reentrant.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tws/records.hpp"
#include "candles.hpp"
#include "records.hpp"

namespace ztx::ibkr {

// TWS status word → "PENDING", "WORKING", "FILLED", "CANCELLED", "REJECTED", or unchanged.
std::string normalize_order_status(std::string_view status);
// "MKT" → "MARKET", "LMT" → "LIMIT", "STP" → "STOP", "STP LMT" → "STOP_LIMIT", else unchanged.
std::string order_type_from_ibkr(std::string_view type);
// "GTC", "IOC", "GTD" as they are; anything else "DAY".
std::string time_in_force_from_ibkr(std::string_view tif);
// "STK" → "Stock" … ; unknown codes read Other("CODE").
std::string security_type_name(std::string_view code);

// One open-order message, with the latest status of the same order when there is one.
// `account` is absent when the order names none.
Order order_from_ibkr(const tws::OpenOrder& open, const std::optional<tws::OrderStatus>& status);
Account account_from_ibkr(const std::string& account_id);
// `cost` is the money put in, positive for a short too (TWS gives a short's average cost
// positive); `cost_basis` the average price per unit.
Position position_from_ibkr(const tws::PositionRow& row);
// The contract's multiplier ("100"), when it has one that reads as a number.
std::optional<double> contract_multiplier(const tws::Contract& c);
// Summary tag → value map (numeric rows of one account) → metrics.
AccountMetrics metrics_from_summary(const std::map<std::string, double>& values);
SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& description);
Instrument instrument_from_ibkr(const tws::ContractDetails& details);
// Bars asked with formatDate 2 (their time in seconds since the epoch) → one-minute candles;
// a bar whose time does not read as such is left out.
std::vector<Candle> candles_from_bars(const std::vector<tws::Bar>& bars);

// The hint appended to a connect failure, chosen from the client's error text.
std::string connect_hint(std::string_view error_text);
// A signed 32-bit decimal integer with an optional leading sign and digits only.
std::optional<std::int32_t> parse_order_id(std::string_view text);

}  // namespace ztx::ibkr
