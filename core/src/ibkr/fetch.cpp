// The three account-data fetches of the IBKR connector.
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "diag.hpp"
#include "ibkr/ibkr.hpp"
#include "ibkr/types.hpp"

namespace ztx::ibkr {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* SUMMARY_TAGS =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

// The whole text must be one number: "12.5" gives 12.5, while "12.5x", " 12" and an empty text
// give nothing.
std::optional<double> parse_value(const std::string& text) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Why a read stopped before its End message.
std::string cut_short(const tws::Client& client, tws::NoItem why, const char* what) {
  // The timeout is looked at first, so a read that ran out of time is reported as such even if the
  // connection has dropped too.
  if (why == tws::NoItem::TimedOut) return fmt::format("timed out waiting for {}", what);
  if (!client.connected()) return fmt::format("connection ended before all {} arrived", what);
  return fmt::format("the request for {} ended early", what);
}

// Reads a subscription to its end, handing each item to `take`. Ok only when the request's
// End message arrived before the deadline.
template <class T, class Take>
Result<void> read_to_end(tws::Client& client, tws::Subscription<T>& sub,
                         std::chrono::milliseconds timeout, const char* what, Take take) {
  // One deadline covers the whole read, so a steady trickle of items cannot prolong it: with a
  // timeout of 10 s and an item after 4 s, 6 s are left for all the rest.
  auto deadline = Clock::now() + timeout;
  while (true) {
    auto item = sub.next_for(deadline - Clock::now());
    if (!item) {
      // `Ended` alone does not prove the list is whole; without `complete()` a broken-off stream
      // would pass for a short but full answer.
      if (item.error() == tws::NoItem::Ended && sub.complete()) return {};
      return fail(Error::config(cut_short(client, item.error(), what)));
    }
    // A refusal by `take` stops the read at once and goes back unchanged; cancelling the
    // subscription stays with the caller.
    if (auto refused = take(*item); !refused) return refused;
  }
}

// Writes the failure line and returns the error a refresh shows.
std::unexpected<Error> fetch_failed(const char* what, const std::string& text) {
  diag_line(fmt::format("[ibkr] failed to fetch {}: {}", what, text));
  return fail(Error::config(fmt::format("Failed to fetch {}: {}", what, text)));
}

}  // namespace

// Every failure comes back as nothing, with no log line or reason, unlike the other two fetches.
// `base_currency` may be null; it is written while rows arrive, so it can be set even when the
// result is nothing.
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, const std::string& account,
                                                    std::chrono::milliseconds timeout,
                                                    std::string* base_currency) {
  auto sub = client.account_summary("All", SUMMARY_TAGS);
  if (!sub) return std::nullopt;
  std::map<std::string, double> values;
  auto read = read_to_end(client, *sub, timeout, "the account summary",
                          [&](const tws::AccountSummaryItem& item) -> Result<void> {
                            if (const auto* notice = std::get_if<tws::ErrorNotice>(&item)) {
                              return fail(Error::config(tws::describe(*notice)));
                            }
                            const auto& row = std::get<tws::AccountSummaryRow>(item);
                            // The request covers all accounts, so rows of the others are dropped
                            // here or their figures would overwrite this account's in `values`.
                            if (row.account != account) return {};
                            if (base_currency && row.tag == "NetLiquidation" &&
                                row.currency != "BASE") {
                              *base_currency = row.currency;
                            }
                            // Text values do not parse and are left out. A tag that comes again
                            // overwrites its earlier value.
                            if (auto value = parse_value(row.value)) values[row.tag] = *value;
                            return {};
                          });
  // Cancelled before the outcome is looked at, so success and failure both end the subscription.
  sub->cancel();
  // A complete read without a single number for this account also counts as nothing, rather than
  // as empty metrics.
  if (!read || values.empty()) return std::nullopt;
  return metrics_from_summary(values);
}

// A failed read returns an error and never a partial list, so an empty result means no position is
// held. `rows`, when given, grows in step with the result and is not cleared first; after a
// failure it may hold the rows read so far.
Result<std::vector<Position>> fetch_positions(tws::Client& client, const std::string& account,
                                              std::chrono::milliseconds timeout,
                                              ContractBook* contracts,
                                              std::vector<tws::PositionRow>* rows) {
  auto failed = [](const std::string& text) { return fetch_failed("positions", text); };
  auto sub = client.positions();
  if (!sub) return failed(sub.error().message);
  std::vector<Position> positions;
  auto read = read_to_end(client, *sub, timeout, "the positions",
                          [&](const tws::PositionRow& row) -> Result<void> {
                            // Learned before the filter, so contracts of other accounts and of
                            // closed positions reach the book too.
                            if (contracts) contracts->learn(row.contract);
                            if (row.account == account && row.position.value_or(0) != 0) {
                              positions.push_back(position_from_ibkr(row));
                              if (rows) rows->push_back(row);
                            }
                            return {};
                          });
  sub->cancel();
  if (!read) return failed(read.error().message);
  return positions;
}

// Takes no account, so the orders are not filtered by owner as positions are. A read cut short
// gives an error, not the orders read so far.
Result<std::vector<Order>> fetch_open_orders(tws::Client& client,
                                             std::chrono::milliseconds timeout,
                                             ContractBook* contracts) {
  auto failed = [](const std::string& text) { return fetch_failed("open orders", text); };
  auto sub = client.all_open_orders();
  if (!sub) return failed(sub.error().message);
  std::map<std::int32_t, tws::OrderStatus> statuses;
  std::vector<Order> orders;
  auto read = read_to_end(client, *sub, timeout, "the open orders",
                          [&](const tws::OpenOrdersItem& item) -> Result<void> {
                            if (const auto* status = std::get_if<tws::OrderStatus>(&item)) {
                              statuses[status->order_id] = *status;
                              return {};
                            }
                            const auto& open = std::get<tws::OpenOrder>(item);
                            if (contracts) contracts->learn(open.contract);
                            auto it = statuses.find(open.order.order_id);
                            orders.push_back(order_from_ibkr(
                                open, it == statuses.end()
                                          ? std::nullopt
                                          : std::optional<tws::OrderStatus>(it->second)));
                            return {};
                          });
  sub->cancel();
  if (!read) return failed(read.error().message);
  return orders;
}

}  // namespace ztx::ibkr
