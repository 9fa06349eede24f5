// Encoders of the client's requests (client → server): each returns the message's fields in
// wire order; `frame_fields` (wire.hpp) turns them into bytes. Layouts follow the session
// version where they depend on it (placeOrder and cancelOrder change at 192).
// Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "tws/error.hpp"
#include "tws/records.hpp"
#include "tws/wire.hpp"

namespace tws {

Fields encode_start_api(std::int32_t client_id, std::string_view optional_capabilities = "");
Fields encode_req_managed_accts();
Fields encode_req_ids();
Fields encode_req_account_summary(std::int32_t req_id, std::string_view group,
                                  std::string_view tags);
Fields encode_cancel_account_summary(std::int32_t req_id);
Fields encode_req_positions();
Fields encode_cancel_positions();
Fields encode_req_all_open_orders();
// `api_only`: only the orders placed through the API, not those entered in TWS itself.
Fields encode_req_completed_orders(bool api_only);
Fields encode_req_pnl(std::int32_t req_id, std::string_view account, std::string_view model_code);
Fields encode_cancel_pnl(std::int32_t req_id);
Fields encode_req_matching_symbols(std::int32_t req_id, std::string_view pattern);
Fields encode_req_contract_details(std::int32_t req_id, const Contract& contract);
// Streaming market data (snapshot off, no generic ticks, no combo legs or delta-neutral part).
Fields encode_req_mkt_data(std::int32_t req_id, const Contract& contract);
Fields encode_cancel_mkt_data(std::int32_t req_id);
// Bars not kept up to date, dates as seconds since the epoch, no chart options.
Fields encode_req_historical_data(std::int32_t req_id, const Contract& contract,
                                  const HistoryQuery& query);
// Applies to the market-data requests the connection sends after it.
Fields encode_req_market_data_type(MarketDataType type);
// Refuses what would need an optional group this client does not write (combo contracts,
// pegged-to-benchmark / best / mid orders, the IBKRATS exchange).
Result<Fields> encode_place_order(std::int32_t order_id, const Contract& contract,
                                  const Order& order, int server_version);
Fields encode_cancel_order(std::int32_t order_id, std::string_view manual_cancel_time,
                           int server_version);

}  // namespace tws
