// A journal for the book's tests, written by the journal itself (the order logger): two brokers'
// accounts over two trading days in New York (1 and 2 May 2024, when New York is 4 hours behind
// UTC), several versions of most orders, partial fills, a rejection, the orders table's
// realized-P&L example, equal order ids on both brokers, a symbol with a comma and quotes, and an
// order at each side of a midnight. Test code only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/journal_support.hpp"
#include "order_logger.hpp"
#include "support/order_records.hpp"

namespace ztx::book_test {

inline constexpr const char* kDxAccount = "ACC-A";
inline constexpr const char* kIbAccount = "DU1";
inline constexpr const char* kOddSymbol = "ODD,\"1\"";

// One report of an order: its version (DXtrade's own, none for IBKR), status and fill.
inline Order report(std::string id, std::string symbol, std::string side, std::string effect,
                    double quantity, std::optional<double> filled, std::optional<double> price,
                    std::string time, std::string status, std::optional<std::int64_t> version) {
  Order o = test::filled_order(std::move(id), std::move(symbol), std::move(side), std::move(effect),
                               quantity, price, std::move(time), std::move(status));
  o.filled_quantity = filled;
  o.limit_price = price;
  o.version = version;
  return o;
}

// The rows the fixture writes, and the orders they are versions of.
inline constexpr std::size_t kFixtureRows = 18;
inline constexpr std::size_t kFixtureOrders = 13;

inline std::filesystem::path write_fixture(const std::filesystem::path& dir) {
  const auto file = dir / "orders.db";
  {
    auto dx = OrderLogger::start(file, {}, JournalOptions{.broker = "dxtrade"});
    if (!dx) throw std::runtime_error(dx.error());
    const auto log = [&](Order o) { dx->log_orders(kDxAccount, {o}); };
    // The orders table's example: 10 @100 and 5 @110 opened, 12 @120, 3 @105 and 1 @130 closed
    // (220, -15, 0); a short of 4 @200 bought back @190 (40). DXtrade sells are negative.
    log(report("o1", "AAPL", "BUY", "OPENING", 10, 0, 100, "2024-05-01T14:00:00.000Z", "WORKING", 1));
    log(report("o1", "AAPL", "BUY", "OPENING", 10, 10, 100, "2024-05-01T14:01:00.000Z", "FILLED", 2));
    log(report("o2", "AAPL", "BUY", "OPENING", 5, 0, 110, "2024-05-01T14:02:00.000Z", "WORKING", 1));
    log(report("o2", "AAPL", "BUY", "OPENING", 5, 2, 110, "2024-05-01T14:03:00.000Z", "WORKING", 2));
    log(report("o2", "AAPL", "BUY", "OPENING", 5, 5, 110, "2024-05-01T14:04:00.000Z", "FILLED", 3));
    log(report("c1", "AAPL", "SELL", "CLOSING", -12, -12, 120, "2024-05-01T15:00:00.000Z", "FILLED", 1));
    log(report("c2", "AAPL", "SELL", "CLOSING", -3, -3, 105, "2024-05-01T15:01:00.000Z", "FILLED", 1));
    log(report("c3", "AAPL", "SELL", "CLOSING", -1, -1, 130, "2024-05-01T15:02:00.000Z", "FILLED", 1));
    log(report("s1", "TSLA", "SELL", "OPENING", -4, -4, 200, "2024-05-01T16:00:00.000Z", "FILLED", 1));
    log(report("s2", "TSLA", "BUY", "CLOSING", 4, 4, 190, "2024-05-01T16:30:00.000Z", "FILLED", 1));
    log(report("r1", "AAPL", "BUY", "OPENING", 7, std::nullopt, 101, "2024-05-01T17:00:00.000Z", "REJECTED", 1));
    // The last instant of 1 May in New York, and the first of 2 May.
    log(report("x1", "MSFT", "SELL", "CLOSING", -1, -1, 50, "2024-05-02T03:59:59.999Z", "FILLED", 1));
    log(report("1001", kOddSymbol, "BUY", "OPENING", 2, 0, 1.08453, "2024-05-02T04:00:00.000Z", "WORKING", 1));
    if (!dx->shutdown_and_wait(journal_test::FINISH_BOUND)) throw std::runtime_error("dx journal");
  }
  {
    auto ib = OrderLogger::start(file, {}, JournalOptions{.broker = "ibkr"});
    if (!ib) throw std::runtime_error(ib.error());
    // IBKR: no version of its own (the journal numbers its reports), sells positive, known by its
    // permanent id.
    const auto log = [&](Order o) {
      o.order_code = "perm 150000" + *o.order_id;
      ib->log_orders(kIbAccount, {o});
    };
    log(report("1001", "AAPL", "BUY", "", 100, 0, 187.45, "2024-05-02T13:30:00.000Z", "PENDING", std::nullopt));
    log(report("1001", "AAPL", "BUY", "", 100, 40, 187.45, "2024-05-02T13:31:00.000Z", "WORKING", std::nullopt));
    log(report("1001", "AAPL", "BUY", "", 100, 40, 187.45, "2024-05-02T13:31:00.000Z", "WORKING", std::nullopt));  // a refresh
    log(report("1001", "AAPL", "BUY", "", 100, 100, 187.4512, "2024-05-02T13:32:00.000Z", "FILLED", std::nullopt));
    log(report("1002", "AAPL", "SELL", "", 50, 50, 188, "2024-05-02T14:00:00.000Z", "FILLED", std::nullopt));
    log(report("1003", "AAPL", "SELL", "", 10, 0, 189, "2024-05-02T14:05:00.000Z", "REJECTED", std::nullopt));
    if (!ib->shutdown_and_wait(journal_test::FINISH_BOUND)) throw std::runtime_error("ib journal");
  }
  if (journal_test::row_count(file) != kFixtureRows) throw std::runtime_error("fixture rows");
  return file;
}

}  // namespace ztx::book_test
