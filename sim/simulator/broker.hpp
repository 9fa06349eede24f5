// Broker: the simulated broker behind both doors of ztx-sim. One login with a paper and a live
// account, a market of a few stocks, limit and market orders that fill against the quotes,
// cancels, net positions with realized P&L, account metrics and the order history, plus
// listeners that hear every change. Protocol-free: the doors translate.
// Thread-safe: every member takes the one state lock; listeners are called under it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.hpp"
#include "listener.hpp"
#include "market.hpp"
#include "records.hpp"

namespace ztx::sim {

struct BrokerOptions {
  std::uint64_t seed = 1;
  std::string username = "demo";
  std::string password = "demo";
  std::string paper_account = "DU1234567";  // paper ids begin with DU, as IBKR's do
  std::string live_account = "U7654321";
  std::string current_account;  // the one a new session starts in; empty means the paper one
  EpochMs tick_ms = 250;        // market step interval
  std::vector<Listing> symbols = default_symbols();
  double paper_cash = 100'000;
  double live_cash = 25'000;
  bool opening_book = true;  // start with a few positions and orders of the day
};

// Why a request was refused before any order existed.
struct Rejection {
  enum class Code {
    UnknownAccount,
    UnknownSymbol,
    BadQuantity,
    BadPrice,
    DuplicateOrderId,
    UnknownOrder,
    OrderFinal,
    UnknownPosition,
  };
  Code code;
  std::string text;
};

template <class T>
using Outcome = std::expected<T, Rejection>;

struct OrderRequest {
  std::string account_id;
  std::string symbol;
  Side side = Side::Buy;
  OrderType type = OrderType::Limit;
  double quantity = 0;  // > 0
  std::optional<double> limit_price;  // required for LIMIT, ignored for MARKET
  std::string time_in_force = "DAY";  // IOC cancels what does not fill at once
  // Absent: CLOSING when the order reduces the account's position, else OPENING.
  std::optional<PositionEffect> position_effect;
  std::string client_order_id;
  std::optional<std::int64_t> order_id;  // an id the client chose (TWS); refused if taken
};

class Broker {
 public:
  Broker(BrokerOptions options, const Clock& clock);
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Login and accounts.
  bool check_login(std::string_view username, std::string_view password) const;
  const std::string& username() const { return options_.username; }
  std::vector<Account> accounts() const;  // paper first
  std::optional<Account> account(std::string_view id) const;
  const std::string& default_account() const { return default_account_; }

  // Market.
  std::vector<Instrument> instruments() const;
  std::optional<Instrument> instrument(std::string_view symbol) const;
  // Instruments whose symbol begins with, or whose description contains, `text` (any case).
  std::vector<Instrument> search(std::string_view text) const;
  std::optional<Quote> quote(std::string_view symbol) const;
  std::vector<Quote> quotes() const;

  // Runs every market step due up to the clock's time: moves the quotes, fills the limit orders
  // they cross and reports the changes. The program calls it from a timer; tests after stepping
  // their clock.
  void advance();
  EpochMs next_step_ms() const;

  // Trading. A placed order is reported WORKING, then FILLED if it fills at once; an order the
  // account cannot pay for is kept as REJECTED (returned, not refused).
  Outcome<Order> place_order(const OrderRequest& request);
  Outcome<Order> cancel_order(std::string_view account_id, std::int64_t order_id);
  Outcome<Order> cancel_chain(std::string_view account_id, std::int64_t chain_id);
  // A market order for the whole position named by its uid or code (`symbol` as a fallback).
  Outcome<Order> close_position(std::string_view account_id, std::string_view position_ref,
                                std::string_view symbol, std::string client_order_id = {});

  // Queries; copies taken under the lock.
  std::vector<Position> positions(std::string_view account_id) const;
  std::vector<Position> all_positions() const;  // every account, accounts in list order
  std::vector<Order> orders(std::string_view account_id) const;  // oldest first
  std::vector<Order> open_orders() const;                        // working, every account
  // Orders of the account alive at some time within [from, to].
  std::vector<Order> order_history(std::string_view account_id, EpochMs from, EpochMs to) const;
  std::optional<Order> order(std::int64_t order_id) const;
  Outcome<Metrics> metrics(std::string_view account_id) const;
  std::int64_t next_order_id() const;  // the smallest id no order has or will take
  EpochMs now_ms() const { return clock_.now_ms(); }

  using ListenerId = std::uint64_t;
  ListenerId add_listener(std::shared_ptr<BrokerListener> listener);
  void remove_listener(ListenerId id);

 private:
  struct Book {
    Account account;
    double cash = 0;
    double day_realized_pl = 0;
    std::vector<Position> positions;  // in opening order, never one of quantity 0
  };

  // All below expect state_mutex_ held.
  Book* find_book(std::string_view account_id);
  const Book* find_book(std::string_view account_id) const;
  Position* find_position(Book& book, std::string_view symbol);
  Metrics metrics_of(const Book& book) const;
  Outcome<Order> place_locked(const OrderRequest& request, EpochMs now);
  Outcome<Order> cancel_locked(Order& order, EpochMs now);
  bool crosses(const Order& order, const Quote& quote) const;
  void fill(Order& order, double price, EpochMs now);
  void step_market(EpochMs at);
  void seed_opening_book(EpochMs now);
  Order* find_order(std::int64_t order_id);
  void report_order(const Order& order);

  const BrokerOptions options_;
  const Clock& clock_;
  std::string default_account_;

  // Guards everything below. Listener calls happen with it held.
  mutable std::mutex state_mutex_;
  Market market_;
  EpochMs next_step_ms_ = 0;
  std::vector<Book> books_;  // paper, live
  std::vector<Order> orders_;  // by creation
  std::map<std::int64_t, std::size_t> order_index_;  // order id -> index in orders_
  std::int64_t next_order_id_ = 1001;
  std::int64_t next_chain_id_ = 70001;
  std::int64_t fill_count_ = 0;
  std::map<ListenerId, std::shared_ptr<BrokerListener>> listeners_;
  ListenerId next_listener_id_ = 1;
};

}  // namespace ztx::sim
