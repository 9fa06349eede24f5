// The broker's records as the TWS door reports them: contracts, open orders with their states,
// order statuses, executions, commission reports, position rows, account summary rows (with the
// ledger rows of "$LEDGER:ALL"), P&L, symbol samples and contract details.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/records.hpp"
#include "tws/records.hpp"

namespace ztx::sim::twswire {

// "Submitted", "Filled", "Cancelled" or "Inactive".
std::string status_text(OrderStatus status);
// TWS perm ids are unique per account; the simulator derives them from the order id.
std::int64_t perm_id(std::int64_t order_id);

tws::Contract contract(const Instrument& instrument);
tws::Contract contract_of(const Order& order);
tws::OpenOrder open_order(const Order& order, std::int32_t client_id);
tws::OrderStatus order_status(const Order& order, std::int32_t client_id);
tws::Execution execution(const Fill& fill, const Order& order, std::int32_t client_id);
tws::CommissionReport commission(const Fill& fill, const Order& order);
tws::PositionRow position_row(const Position& position);
// Rows for the requested comma-separated tags (unknown tags give none), money in two decimals.
std::vector<tws::AccountSummaryRow> summary_rows(const std::string& account_id,
                                                 const Metrics& metrics, const std::string& tags,
                                                 std::int32_t req_id);
tws::PnL pnl(const Metrics& metrics, std::int32_t req_id);
tws::ContractDescription description(const Instrument& instrument);
tws::ContractDetails details(const Instrument& instrument, EpochMs now);

// "YYYYMMDD-hh:mm:ss", UTC: the execution time format of the API.
std::string utc_stamp(EpochMs ms);

}  // namespace ztx::sim::twswire
