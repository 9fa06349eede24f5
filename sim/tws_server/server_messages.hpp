// Encoders of the server's messages (server → client) as the TWS API lays them out at session
// versions 190..193, written from the field tables independently of the client's decoders so
// that each checks the other. Absent P&L and commission values go out as the max-double
// literal, as TWS sends them. Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tws/records.hpp"
#include "tws/wire.hpp"

namespace simtws {

using tws::Fields;

Fields handshake_reply(int server_version, std::string_view connection_time);
Fields managed_accounts(const std::vector<std::string>& accounts);
Fields next_valid_id(std::int32_t order_id);
Fields error_message(std::int32_t id, std::int32_t code, std::string_view text,
                     std::string_view advanced_json = "");
Fields account_summary(const tws::AccountSummaryRow& row);
Fields account_summary_end(std::int32_t req_id);
Fields position(const tws::PositionRow& row);
Fields position_end();
// The order fields a record does not hold go out as TWS fills them for a plain working order.
Fields open_order(const tws::OpenOrder& order, int server_version);
Fields order_status(const tws::OrderStatus& status);
Fields open_order_end();
// The order fields a record does not hold go out as TWS fills them for a plain finished order.
Fields completed_order(const tws::CompletedOrder& order);
Fields completed_orders_end();
Fields exec_details(const tws::Execution& execution);
Fields commission_report(const tws::CommissionReport& report);
Fields pnl(const tws::PnL& pnl);
Fields symbol_samples(std::int32_t req_id, const std::vector<tws::ContractDescription>& found);
Fields contract_data(std::int32_t req_id, const tws::ContractDetails& details);
Fields contract_data_end(std::int32_t req_id);
// Every bar and the request's end in one message; an absent volume or average price as -1.
Fields historical_data(const tws::HistoricalData& data);
// TWS's refusals of a historical-data request, both error 162: asked too often, or nothing to
// give for `symbol`.
enum class HistoryRefusal : std::uint8_t { Pacing, NoData };
Fields history_refusal(std::int32_t req_id, HistoryRefusal refusal, std::string_view symbol);
Fields tick_price(const tws::TickPrice& tick);
Fields tick_size(const tws::TickSize& tick);
Fields tick_string(const tws::TickString& tick);
Fields tick_req_params(const tws::TickReqParams& params);
Fields market_data_type(std::int32_t req_id, tws::MarketDataType type);

}  // namespace simtws
