// The account-data fetches of the IBKR connector.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "diag.hpp"
#include "ibkr/ibkr.hpp"
#include "ibkr/conversions.hpp"

namespace ztx::ibkr {
namespace {

using Clock = std::chrono::steady_clock;

// The tags metrics_from_summary looks up must be asked for here. UnrealizedPnL and RealizedPnL are
// not named singly; they come with the currency ledger rows that $LEDGER:ALL requests, so dropping
// that entry would leave open and closed profit unset.
constexpr const char* SUMMARY_TAGS =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

// Summary values arrive as text and some, such as the account type, are words. Only text that is a
// number from first to last character counts; the rest gives nothing and the caller skips the row.
std::optional<double> parse_value(const std::string& text) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Why a read stopped before its End message.
std::string cut_short(const tws::Client& client, tws::NoItem why, const char* what) {
  // The order of the tests matters: a timeout is reported as such even if the connection has
  // dropped by now. Only a stream that ended by itself is then split into a lost connection and a
  // request that stopped alone.
  if (why == tws::NoItem::TimedOut) return fmt::format("timed out waiting for {}", what);
  if (!client.connected()) return fmt::format("connection ended before all {} arrived", what);
  return fmt::format("the request for {} ended early", what);
}

// Reads a subscription to its end, handing each item to `take`. Ok only when the request's
// End message arrived before the deadline.
template <class T, class Take>
Result<void> read_to_end(tws::Client& client, tws::Subscription<T>& sub,
                         std::chrono::milliseconds timeout, const char* what, Take take) {
  // One deadline covers the whole read, not each item, so a steady trickle of rows cannot stretch
  // it past the timeout.
  auto deadline = Clock::now() + timeout;
  while (true) {
    auto item = sub.next_for(deadline - Clock::now());
    if (!item) {
      // A stream also ends when the connection is lost. Without the complete() test, a list cut
      // off halfway would pass for the full one, and positions or orders would seem to have
      // vanished.
      if (item.error() == tws::NoItem::Ended && sub.complete()) return {};
      return fail(Error::config(cut_short(client, item.error(), what)));
    }
    // An error from the callback stops the read at once and is handed back unchanged. Cancelling
    // the subscription is left to the caller in every case.
    if (auto refused = take(*item); !refused) return refused;
  }
}

// Writes the failure line and returns the error a refresh shows.
std::unexpected<Error> fetch_failed(const char* what, const std::string& text) {
  // The unexpected value converts to a Result of any type, so the position and order fetches can
  // all return it directly.
  diag_line(fmt::format("[ibkr] failed to fetch {}: {}", what, text));
  return fail(Error::config(fmt::format("Failed to fetch {}: {}", what, text)));
}

// "yyyymmdd hh:mm:ss UTC" (or GMT) → epoch milliseconds. TWS writes other zones by name
// ("US/Eastern"), which would need a zone database to place: those read as no time.
std::optional<std::int64_t> parse_completed_time(const std::string& text) {
  // The layout is fixed: 8 date digits, a space, 8 characters of time, a space and 3 zone letters
  // make 21. The size test comes first because the indexing and the offsets below rely on it.
  if (text.size() != 21 || text[8] != ' ' || text[11] != ':' || text[14] != ':' ||
      text[17] != ' ') {
    return std::nullopt;
  }
  const std::string zone = text.substr(18);
  if (zone != "UTC" && zone != "GMT") return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + at + length, value);
    // The field must be digits to its full width; a blank in a two-character hour rejects the
    // whole time.
    if (ec != std::errc{} || ptr != text.data() + at + length) return std::nullopt;
    return value;
  };
  auto year = number(0, 4), month = number(4, 2), day = number(6, 2);
  auto hour = number(9, 2), minute = number(12, 2), second = number(15, 2);
  // Second 60 is let through for a leap second; the sum below then carries it into the next
  // minute.
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(*year),
                                   std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // Catches days the calendar does not have, such as 30 February, before the date is turned into a
  // day count.
  if (!date.ok()) return std::nullopt;
  auto at = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
            std::chrono::minutes(*minute) + std::chrono::seconds(*second);
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// A completed order reads like an open order with its final status. It carries no order id, so
// its permId names it; nor an average fill price, so it has none.
Order order_from_completed(const tws::CompletedOrder& done) {
  // The order state is left empty because the status built below takes precedence over it in
  // order_from_ibkr. The remaining quantity is not filled in.
  tws::OpenOrder open{done.contract, done.order, {}};
  tws::OrderStatus status;
  status.status = done.status;
  status.filled = done.filled;
  status.perm_id = done.order.perm_id;
  Order order = order_from_ibkr(open, status);
  // order_from_ibkr has already set both ids from the order id, so both must be replaced here.
  // fetch_orders relies on this form to find duplicates.
  order.order_id = std::to_string(done.order.perm_id);
  order.order_chain_id = order.order_id;
  if (auto ms = parse_completed_time(done.completed_time)) {
    order.modified_time = *ms;
    order.transaction_time = epoch_ms_to_iso(*ms);
    // The completion time serves as the last fill time only if something filled; an order
    // cancelled with 0 filled gets none.
    if (done.filled.value_or(0) > 0) order.last_fill_time = *ms;
  }
  return order;
}

}  // namespace

// Gives nothing on any failure, and also when the read succeeds but no numeric row belongs to the
// account. Unlike the other fetches it writes no failure line. The base currency is written while
// rows arrive, so it may be set even when the result is empty.
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, const std::string& account,
                                                    std::chrono::milliseconds timeout,
                                                    std::string* base_currency) {
  auto sub = client.account_summary("All", SUMMARY_TAGS);
  if (!sub) return std::nullopt;
  std::map<std::string, double> values;
  auto read = read_to_end(client, *sub, timeout, "the account summary",
                          [&](const tws::AccountSummaryItem& item) -> Result<void> {
                            // TWS can answer the request with an error instead of rows; that ends
                            // the read as failed.
                            if (const auto* notice = std::get_if<tws::ErrorNotice>(&item)) {
                              return fail(Error::config(tws::describe(*notice)));
                            }
                            const auto& row = std::get<tws::AccountSummaryRow>(item);
                            // The request covers the group "All", so rows of the login's other
                            // accounts come too and must not mix into these values.
                            if (row.account != account) return {};
                            // BASE marks a total converted to the base currency and is not itself
                            // a currency code, so it must not overwrite the real one.
                            if (base_currency && row.tag == "NetLiquidation" &&
                                row.currency != "BASE") {
                              *base_currency = row.currency;
                            }
                            // Values are kept by tag alone: a later row with the same tag replaces
                            // the earlier one, whatever its currency.
                            if (auto value = parse_value(row.value)) values[row.tag] = *value;
                            return {};
                          });
  // The End message marks the end of the first batch only; TWS goes on sending updates until the
  // subscription is cancelled. The cancel therefore comes before the result is checked, on success
  // and failure alike.
  sub->cancel();
  if (!read || values.empty()) return std::nullopt;
  return metrics_from_summary(values);
}

// When rows is given, it receives the raw row behind each returned position at the same index.
// IbkrHandle::close_position depends on this pairing to go from a position to its contract. On
// failure, rows may already hold part of the list.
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
                            // Learnt before the filter, so contracts from other accounts and from
                            // closed positions are known too and need no lookup later.
                            if (contracts) contracts->learn(row.contract);
                            // TWS reports a position closed during the day as a row with quantity
                            // 0, which is not a holding.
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

Result<std::vector<Order>> fetch_open_orders(tws::Client& client,
                                             std::chrono::milliseconds timeout,
                                             ContractBook* contracts,
                                             std::vector<std::int64_t>* perm_ids) {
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
                            // One entry for each open order, in list order, including 0 for an
                            // order that has no permanent id yet; fetch_orders filters those out.
                            if (perm_ids) perm_ids->push_back(open.order.perm_id);
                            auto it = statuses.find(open.order.order_id);
                            orders.push_back(order_from_ibkr(
                                open, it == statuses.end()
                                          ? std::nullopt
                                          : std::optional<tws::OrderStatus>(it->second)));
                            return {};
                          });
  sub->cancel();
  // A partial list is dropped, never returned, so a caller cannot mistake it for the full set of
  // open orders.
  if (!read) return failed(read.error().message);
  return orders;
}

Result<std::vector<Order>> fetch_completed_orders(tws::Client& client,
                                                  std::chrono::milliseconds timeout,
                                                  ContractBook* contracts) {
  auto failed = [](const std::string& text) { return fetch_failed("completed orders", text); };
  // Orders entered in TWS itself count too: the account's day is what the user wants to see.
  auto sub = client.completed_orders(false);
  if (!sub) return failed(sub.error().message);
  std::vector<Order> orders;
  auto read = read_to_end(client, *sub, timeout, "the completed orders",
                          [&](const tws::CompletedOrder& done) -> Result<void> {
                            if (contracts) contracts->learn(done.contract);
                            orders.push_back(order_from_completed(done));
                            return {};
                          });
  sub->cancel();
  if (!read) return failed(read.error().message);
  return orders;
}

// Fails only if the open orders cannot be read. The two reads run one after the other, each with
// the full timeout, so a call can take about twice that long.
Result<std::vector<Order>> fetch_orders(tws::Client& client, std::chrono::milliseconds timeout,
                                        ContractBook* contracts) {
  std::vector<std::int64_t> open_perm_ids;
  // Open orders are read first on purpose. An order that finishes between the two reads then shows
  // up in both and is dropped once below; read the other way round, it could be missing from both.
  auto orders = fetch_open_orders(client, timeout, contracts, &open_perm_ids);
  if (!orders) return orders;
  // The open orders stay true when the finished ones cannot be read: show those, and the
  // failure line (written by the fetch) says what is missing.
  auto done = fetch_completed_orders(client, timeout, contracts);
  if (!done) return orders;
  // An order that finished while the open list was read can be in both; a completed order's id
  // is its permId.
  std::vector<std::string> open_ids;
  for (auto perm_id : open_perm_ids) {
    // A 0 means that no permanent id is known, so it must not match a completed order whose id
    // also reads "0".
    if (perm_id != 0) open_ids.push_back(std::to_string(perm_id));
  }
  for (auto& order : *done) {
    // The open row is the one kept, because it carries the order id that a cancel needs, while the
    // completed row has only its permanent id.
    if (std::find(open_ids.begin(), open_ids.end(), order.order_id) != open_ids.end()) continue;
    orders->push_back(std::move(order));
  }
  return orders;
}

}  // namespace ztx::ibkr
