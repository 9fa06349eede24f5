/*
 * Connects TWS API clients to the simulated broker: it reads each request's fields by position,
 * calls the broker and answers in TWS messages. TwsDoor::start brings up the socket server, loads
 * it with quotes, installs handle as its request handler, then registers a Pusher with the broker
 * and starts the P&L thread. After that handle answers requests, Pusher forwards the broker's
 * changes and pnl_loop repeats account figures to subscribers. mutex_ guards the order-to-client
 * map, the position watchers, the P&L subscriptions and the stop flag. It is not held during calls
 * into the broker or the server, and new code should keep it so.
 */
#include "simulator/tws_door.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "simulator/day_bars.hpp"
#include "simulator/tws_wire.hpp"
#include "tws/messages.hpp"
#include "tws_server/server_messages.hpp"

namespace ztx::sim {

namespace {

namespace out = tws::out;

// A short message reads as if its absent trailing fields were empty. The result refers either into
// f or to the static string, so it must not outlive f.
const std::string& field(const tws::Fields& f, std::size_t index) {
  static const std::string none;
  return index < f.size() ? f[index] : none;
}

// Lenient: empty, unreadable or overflowing text gives 0, and trailing characters are ignored, so
// "12x" gives 12. Callers therefore cannot tell a missing id from a zero one.
std::int64_t to_int(const tws::Fields& f, std::size_t index) {
  const std::string& t = field(f, index);
  std::int64_t value = 0;
  std::from_chars(t.data(), t.data() + t.size(), value);
  return value;
}

// Strict, unlike to_int: the whole text must be a number, so "1.5" gives 1.5 while "1.5x" and an
// empty field give nullopt.
std::optional<double> to_number(const tws::Fields& f, std::size_t index) {
  const std::string& t = field(f, index);
  double value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// A symbol missing from min_ticks falls back to a one-cent tick.
simtws::QuoteScript ticks_of(const std::map<std::string, double>& min_ticks, const Quote& q) {
  const auto tick = min_ticks.find(q.symbol);
  return simtws::QuoteScript{.bid = q.bid,
                             .ask = q.ask,
                             .last = q.last,
                             .close = q.previous_close,
                             .min_tick = tick == min_ticks.end() ? 0.01 : tick->second};
}

// Used for the log line only; an id not listed here shows as "message" and its handling is
// unaffected.
const char* message_name(int id) {
  switch (id) {
    case out::PLACE_ORDER: return "placeOrder";
    case out::CANCEL_ORDER: return "cancelOrder";
    case out::REQ_IDS: return "reqIds";
    case out::REQ_CONTRACT_DETAILS: return "reqContractDetails";
    case out::REQ_ALL_OPEN_ORDERS: return "reqAllOpenOrders";
    case out::REQ_COMPLETED_ORDERS: return "reqCompletedOrders";
    case out::REQ_MANAGED_ACCTS: return "reqManagedAccts";
    case out::REQ_POSITIONS: return "reqPositions";
    case out::REQ_ACCOUNT_SUMMARY: return "reqAccountSummary";
    case out::CANCEL_ACCOUNT_SUMMARY: return "cancelAccountSummary";
    case out::CANCEL_POSITIONS: return "cancelPositions";
    case out::REQ_MATCHING_SYMBOLS: return "reqMatchingSymbols";
    case out::REQ_PNL: return "reqPnL";
    case out::REQ_MKT_DATA: return "reqMktData";
    case out::CANCEL_MKT_DATA: return "cancelMktData";
    case out::REQ_MARKET_DATA_TYPE: return "reqMarketDataType";
    case out::REQ_HISTORICAL_DATA: return "reqHistoricalData";
    case out::CANCEL_PNL: return "cancelPnL";
    default: return "message";
  }
}

// Swaps the dash at index 8 for a space and adds the zone: "20250102-09:30:00" becomes "20250102
// 09:30:00 UTC".
std::string connection_time(EpochMs now) {
  const std::string stamp = twswire::utc_stamp(now);  // YYYYMMDD-hh:mm:ss
  return stamp.substr(0, 8) + " " + stamp.substr(9) + " UTC";
}

// A finished order as completedOrder reports it: no order id or client id on the wire, the
// time it finished in TWS's "yyyymmdd hh:mm:ss zone" form.
tws::CompletedOrder completed_order(const Order& o) {
  // Reuses the open-order conversion for contract, order and status text. The client id of 0 is a
  // filler, and the order id it sets is cleared below.
  const tws::OpenOrder open = twswire::open_order(o, 0);
  tws::CompletedOrder co;
  co.contract = open.contract;
  co.order = open.order;
  co.order.order_id = 0;
  co.status = open.state.status;
  co.filled = o.filled_quantity;
  // The last fill gives the finishing time; an order that never filled falls back to its last
  // change, which for a cancel is the cancel itself.
  co.completed_time = connection_time(o.last_fill_ms.value_or(o.modified_ms));
  switch (o.status) {
    case OrderStatus::Canceled: co.completed_status = "Cancelled by Trader"; break;
    case OrderStatus::Rejected:
      co.completed_status = o.reject_reason.empty() ? "Rejected" : o.reject_reason;
      break;
    default: co.completed_status = co.status; break;
  }
  return co;
}

}  // namespace

// Turns the broker's callbacks into server pushes. It holds a plain reference to the door, so the
// door's destructor has to unregister it before anything it uses goes away.
class TwsDoor::Pusher final : public BrokerListener {
 public:
  explicit Pusher(TwsDoor& door) : door_(door) {}

  void on_quotes(const std::vector<Quote>& quotes) override {
    for (const auto& q : quotes) door_.server_->set_quote(q.symbol, ticks_of(door_.min_ticks_, q));
  }
  // Sends the pair a TWS client expects for an order change, openOrder and then orderStatus, both
  // naming the client that placed it, or 0 when the order did not come through this door.
  void on_order(const Order& order) override {
    const std::int32_t client = door_.client_of(order.order_id);
    auto& server = *door_.server_;
    server.push(simtws::open_order(twswire::open_order(order, client), door_.server_version_));
    server.push(simtws::order_status(twswire::order_status(order, client)));
    server.set_next_valid_id(static_cast<std::int32_t>(order.order_id + 1));
  }
  // The execution goes out before its commission report, because the report refers back to an
  // execution the client should already know.
  void on_fill(const Fill& fill, const Order& order) override {
    auto& server = *door_.server_;
    server.push(simtws::exec_details(twswire::execution(fill, order, door_.client_of(order.order_id))));
    server.push(simtws::commission_report(twswire::commission(fill, order)));
  }
  // The account id is not needed, since each position row carries its own. Watchers get rows
  // without an end marker; that closes only the first listing sent by positions().
  void on_positions(const std::string& /*account_id*/, const std::vector<Position>& positions) override {
    std::vector<int> watchers;
    {
      // Copies the watchers so that the sends below run without the lock and a slow connection
      // cannot hold up request handlers waiting for it.
      std::lock_guard lock(door_.mutex_);
      watchers.assign(door_.position_watchers_.begin(), door_.position_watchers_.end());
    }
    for (int connection : watchers) {
      for (const auto& p : positions) {
        door_.server_->send_to_connection(connection, simtws::position(twswire::position_row(p)));
      }
    }
  }

 private:
  TwsDoor& door_;
};

// The order of steps matters: the server must exist before the pusher is registered, since its
// callbacks dereference server_, and the P&L thread comes last because it uses the server too.
std::expected<std::unique_ptr<TwsDoor>, std::string> TwsDoor::start(
    Broker& broker, LogLine log, int port, std::chrono::milliseconds pnl_interval) {
  std::unique_ptr<TwsDoor> door(new TwsDoor(broker, std::move(log), pnl_interval));
  simtws::ServerOptions options;
  options.port = port;
  options.server_version = door->server_version_;
  options.connection_time = connection_time(broker.now_ms());
  options.accounts.clear();
  for (const auto& a : broker.accounts()) options.accounts.push_back(a.id);
  options.next_valid_id = static_cast<std::int32_t>(broker.next_order_id());
  options.connect_notices = {{2104, "Market data farm connection is OK:usfarm"},
                             {2106, "HMDS data farm connection is OK:ushmds"},
                             {2158, "Sec-def data farm connection is OK:secdefnj"}};
  auto server = simtws::TwsServer::start(options);
  // The half-built door is destroyed here. Its destructor copes because pusher_ is still null and
  // the thread was never started.
  if (!server) return std::unexpected(server.error().message);
  door->server_ = std::move(*server);
  // Filled before the quotes, which look their tick up here, and before the request handler is
  // installed. Later code only reads the map, which is why it does so without a lock.
  for (const auto& i : broker.instruments()) door->min_ticks_[i.symbol] = i.price_increment;
  for (const auto& q : broker.quotes()) door->server_->set_quote(q.symbol, ticks_of(door->min_ticks_, q));
  // Captures the raw pointer, which stays valid when the unique_ptr is moved to the caller because
  // the door itself does not move.
  door->server_->set_request_handler(
      [d = door.get()](int connection, std::int32_t client_id, const tws::Fields& request,
                       const simtws::Reply& reply) {
        return d->handle(connection, client_id, request, reply);
      });
  door->pusher_ = std::make_shared<Pusher>(*door);
  door->listener_id_ = broker.add_listener(door->pusher_);
  door->pnl_thread_ = std::thread([d = door.get()] { d->pnl_loop(); });
  return door;
}

TwsDoor::TwsDoor(Broker& broker, LogLine log, std::chrono::milliseconds pnl_interval)
    : broker_(broker), log_(std::move(log)), pnl_interval_(pnl_interval) {}

// Unregisters the listener first, then stops the P&L thread and waits for it, so neither can touch
// the door's members while they are being destroyed.
TwsDoor::~TwsDoor() {
  if (pusher_) broker_.remove_listener(listener_id_);
  {
    // The flag is set under the mutex so that the P&L thread cannot check it, miss the change and
    // then sleep through the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (pnl_thread_.joinable()) pnl_thread_.join();
}

// Locks mutex_ itself, so call it without holding that lock. Orders not placed through this door,
// such as the seeded opening ones, give 0.
std::int32_t TwsDoor::client_of(std::int64_t order_id) const {
  std::lock_guard lock(mutex_);
  auto it = order_clients_.find(order_id);
  return it == order_clients_.end() ? 0 : it->second;
}

// Returns true when the request is dealt with here, even if nothing was replied, and false to
// leave it to the server's own handling. Field 0 is the message id; one that cannot be read
// becomes 0 and falls to the default case.
bool TwsDoor::handle(int connection, std::int32_t client_id, const tws::Fields& f,
                     const simtws::Reply& reply) {
  const int id = static_cast<int>(to_int(f, 0));
  if (log_) {
    std::string detail;
    if (id == out::PLACE_ORDER) {
      // Order id, action, quantity, symbol, type and limit price, for example " 41 BUY 100 AAPL
      // LMT 189.50". The indexes must stay in step with place_order.
      detail = fmt::format(" {} {} {} {} {} {}", field(f, 1), field(f, 16), field(f, 17),
                           field(f, 3), field(f, 18), field(f, 19));
    } else if (id == out::CANCEL_ORDER) {
      // Below server version 192 the order id sits one field later; cancel_order makes the same
      // choice.
      detail = " " + field(f, server_version_ >= 192 ? 1 : 2);
    } else if (id == out::REQ_PNL || id == out::REQ_MARKET_DATA_TYPE) {
      detail = " " + field(f, 2);
    } else if (id == out::REQ_MKT_DATA) {
      detail = " " + field(f, 4);
    }
    log_(fmt::format("tws client={} {}{}", client_id, message_name(id), detail));
  }
  switch (id) {
    case out::REQ_MANAGED_ACCTS: {
      std::vector<std::string> ids;
      for (const auto& a : broker_.accounts()) ids.push_back(a.id);
      reply(simtws::managed_accounts(ids));
      break;
    }
    case out::REQ_IDS:
      reply(simtws::next_valid_id(static_cast<std::int32_t>(broker_.next_order_id())));
      break;
    case out::REQ_ACCOUNT_SUMMARY: account_summary(f, reply); break;
    case out::REQ_POSITIONS: positions(connection, reply); break;
    case out::CANCEL_POSITIONS: {
      std::lock_guard lock(mutex_);
      position_watchers_.erase(connection);
      break;
    }
    case out::REQ_ALL_OPEN_ORDERS: open_orders(reply); break;
    case out::REQ_COMPLETED_ORDERS: {
      // The day's orders (the broker clock's UTC day) that are no longer working, oldest first
      // within each account. Every simulated order counts as an API order, so apiOnly changes
      // nothing.
      const std::string today = twswire::utc_stamp(broker_.now_ms()).substr(0, 8);
      for (const auto& a : broker_.accounts()) {
        for (const auto& o : broker_.orders(a.id)) {
          // The day is judged by the last change, not by creation, so an order placed yesterday
          // and canceled today is listed.
          if (!o.is_final() || twswire::utc_stamp(o.modified_ms).substr(0, 8) != today) continue;
          reply(simtws::completed_order(completed_order(o)));
        }
      }
      reply(simtws::completed_orders_end());
      break;
    }
    case out::REQ_PNL: {
      const auto req_id = static_cast<std::int32_t>(to_int(f, 1));
      const std::string& account = field(f, 2);
      const auto metrics = broker_.metrics(account);
      if (!metrics) {
        reply(simtws::error_message(req_id, 321, "Error validating request:-'bN' : cause - Unknown account " + account));
        break;
      }
      // The first figures go out at once; pnl_loop sends the later ones. An unknown account got an
      // error above and is never subscribed.
      reply(simtws::pnl(twswire::pnl(*metrics, req_id)));
      std::lock_guard lock(mutex_);
      pnl_subscriptions_.push_back({connection, req_id, account});
      break;
    }
    case out::CANCEL_PNL: {
      const auto req_id = static_cast<std::int32_t>(to_int(f, 1));
      std::lock_guard lock(mutex_);
      // Matches on both values because request ids are chosen by each client, so two connections
      // may use the same one.
      std::erase_if(pnl_subscriptions_, [&](const PnlSubscription& s) {
        return s.connection == connection && s.req_id == req_id;
      });
      break;
    }
    case out::REQ_MATCHING_SYMBOLS: {
      std::vector<tws::ContractDescription> found;
      for (const auto& i : broker_.search(field(f, 2))) found.push_back(twswire::description(i));
      reply(simtws::symbol_samples(static_cast<std::int32_t>(to_int(f, 1)), found));
      break;
    }
    case out::REQ_CONTRACT_DETAILS: contract_details(f, reply); break;
    case out::REQ_HISTORICAL_DATA: historical_data(f, reply); break;
    // Market data comes from the server's own book, which the market steps keep current.
    case out::REQ_MKT_DATA:
    case out::CANCEL_MKT_DATA:
    case out::REQ_MARKET_DATA_TYPE: return false;
    case out::PLACE_ORDER: place_order(client_id, f, reply); break;
    case out::CANCEL_ORDER: cancel_order(f, reply); break;
    default: break;  // cancelAccountSummary and anything else: nothing to answer
  }
  return true;
}

// Sends rows for every account, limited to the tags in field 4, then the end marker. It is a
// one-time answer: no subscription is kept, so a later cancel has nothing to undo.
void TwsDoor::account_summary(const tws::Fields& f, const simtws::Reply& reply) {
  const auto req_id = static_cast<std::int32_t>(to_int(f, 2));
  for (const auto& a : broker_.accounts()) {
    const auto metrics = broker_.metrics(a.id);
    if (!metrics) continue;
    for (const auto& row : twswire::summary_rows(a.id, *metrics, field(f, 4), req_id)) {
      reply(simtws::account_summary(row));
    }
  }
  reply(simtws::account_summary_end(req_id));
}

void TwsDoor::positions(int connection, const simtws::Reply& reply) {
  {
    // Registers before reading the positions. A change in between may then be sent twice, but in
    // the opposite order it could be missed altogether.
    std::lock_guard lock(mutex_);
    position_watchers_.insert(connection);
  }
  for (const auto& p : broker_.all_positions()) reply(simtws::position(twswire::position_row(p)));
  reply(simtws::position_end());
}

void TwsDoor::open_orders(const simtws::Reply& reply) {
  for (const auto& o : broker_.open_orders()) {
    const std::int32_t client = client_of(o.order_id);
    reply(simtws::open_order(twswire::open_order(o, client), server_version_));
    reply(simtws::order_status(twswire::order_status(o, client)));
  }
  reply(simtws::open_order_end());
}

// Looks up by symbol first and tries the contract id only when the symbol is unknown, so a known
// symbol wins over a contract id that disagrees. The instrument's id serves as the contract id.
void TwsDoor::contract_details(const tws::Fields& f, const simtws::Reply& reply) {
  const auto req_id = static_cast<std::int32_t>(to_int(f, 2));
  const std::int64_t con_id = to_int(f, 3);
  std::optional<Instrument> found = broker_.instrument(field(f, 4));
  if (!found && con_id != 0) {
    for (const auto& i : broker_.instruments()) {
      if (i.id == con_id) found = i;
    }
  }
  const std::string& sec_type = field(f, 5);
  // A blank security type is accepted; any type other than STK gets error 200 even if the symbol
  // exists.
  if (!found || (!sec_type.empty() && sec_type != "STK")) {
    reply(simtws::error_message(req_id, 200, "No security definition has been found for the request"));
    return;
  }
  reply(simtws::contract_data(req_id, twswire::details(*found, broker_.now_ms())));
  reply(simtws::contract_data_end(req_id));
}

// The day's bars up to the minute now, by the contract's symbol, whatever the bar size and
// duration asked (the program asks "1 D" of "1 min").
void TwsDoor::historical_data(const tws::Fields& f, const simtws::Reply& reply) {
  const auto req_id = static_cast<std::int32_t>(to_int(f, 1));
  const std::string& symbol = field(f, 3);
  // Checked before the symbol, so while the flag is set every history request is refused for
  // pacing, including those for unknown symbols.
  if (refuse_history_pacing_) {
    reply(simtws::history_refusal(req_id, simtws::HistoryRefusal::Pacing, symbol));
    return;
  }
  const auto quote = broker_.quote(symbol);
  const auto tick = min_ticks_.find(symbol);
  if (!quote || tick == min_ticks_.end()) {
    reply(simtws::history_refusal(req_id, simtws::HistoryRefusal::NoData, symbol));
    return;
  }
  const EpochMs now = broker_.now_ms();
  tws::HistoricalData answer{.req_id = req_id};
  const std::vector<MinuteBar> bars = day_bars(symbol, quote->last, tick->second, now);
  for (const MinuteBar& bar : bars) {
    // Bar times go out as epoch seconds in text: a start of 1700000000000 ms becomes "1700000000".
    answer.bars.push_back({.time = std::to_string(bar.start / 1000), .open = bar.open,
                           .high = bar.high, .low = bar.low, .close = bar.close});
  }
  // With no bars there is no first one to read, so the start stays empty while the end is still
  // set.
  if (!bars.empty()) answer.start = twswire::utc_stamp(bars.front().start);
  answer.end = twswire::utc_stamp(now);
  reply(simtws::historical_data(answer));
}

// Checks action, type and security type here and leaves the rest to the broker. Only refusals are
// answered directly; an accepted order reaches the client through the pusher's reports.
void TwsDoor::place_order(std::int32_t client_id, const tws::Fields& f, const simtws::Reply& reply) {
  const std::int64_t order_id = to_int(f, 1);
  auto refuse = [&](int code, const std::string& text) {
    reply(simtws::error_message(static_cast<std::int32_t>(order_id), code, text));
  };
  const std::string& action = field(f, 16);
  const std::string& type = field(f, 18);
  const std::string& sec_type = field(f, 4);
  if (action != "BUY" && action != "SELL" && action != "SSHORT") {
    return refuse(201, "Order rejected - reason:Unknown action " + action);
  }
  if (type != "MKT" && type != "LMT") {
    return refuse(201, "Order rejected - reason:The simulator takes MKT and LMT orders only");
  }
  if (!sec_type.empty() && sec_type != "STK") {
    return refuse(201, "Order rejected - reason:The simulator trades stocks only");
  }
  // SSHORT is booked as a plain sell. An unreadable quantity becomes 0 and an unreadable limit
  // price becomes none, both passed on for the broker to judge; a price sent with a MKT order is
  // dropped. Client 3's order 41 gets the client order id "tws-3-41".
  OrderRequest request{.account_id = field(f, 23),
                       .symbol = field(f, 3),
                       .side = action == "BUY" ? Side::Buy : Side::Sell,
                       .type = type == "LMT" ? OrderType::Limit : OrderType::Market,
                       .quantity = to_number(f, 17).value_or(0),
                       .limit_price = type == "LMT" ? to_number(f, 19) : std::nullopt,
                       .time_in_force = field(f, 21).empty() ? "DAY" : field(f, 21),
                       .client_order_id = fmt::format("tws-{}-{}", client_id, order_id),
                       .order_id = order_id};
  if (request.account_id.empty()) request.account_id = broker_.default_account();
  // Known before the broker reports the order, so that its reports name the client.
  bool noted = false;
  {
    std::lock_guard lock(mutex_);
    // emplace keeps an existing entry. If client 5 reuses id 41 of client 3, noted stays false,
    // and the refusal below does not erase client 3's claim to the order.
    noted = order_clients_.emplace(order_id, client_id).second;
  }
  const auto placed = broker_.place_order(request);
  if (!placed) {
    if (noted) {
      std::lock_guard lock(mutex_);
      order_clients_.erase(order_id);
    }
    if (placed.error().code == Rejection::Code::DuplicateOrderId) {
      return refuse(103, "Duplicate order id");
    }
    return refuse(201, "Order rejected - reason:" + placed.error().text);
  }
  // Here the broker did create the order but in rejected state, so the client gets the error while
  // the order keeps its client entry.
  if (placed->status == OrderStatus::Rejected) {
    refuse(201, "Order rejected - reason:" + placed->reject_reason);
  }
}

void TwsDoor::cancel_order(const tws::Fields& f, const simtws::Reply& reply) {
  const std::int64_t order_id = to_int(f, server_version_ >= 192 ? 1 : 2);
  const auto id32 = static_cast<std::int32_t>(order_id);
  const auto known = broker_.order(order_id);
  if (!known) {
    reply(simtws::error_message(
        id32, 10147, fmt::format("OrderId {} that needs to be cancelled is not found.", order_id)));
    return;
  }
  if (known->is_final()) {
    reply(simtws::error_message(
        id32, 10148, fmt::format("OrderId {} that needs to be cancelled cannot be cancelled, state: {}.",
                                 order_id, twswire::status_text(known->status))));
    return;
  }
  // Built from the order as it was before the cancel and sent first, so the client sees the
  // request acknowledged ahead of its outcome.
  tws::OrderStatus pending = twswire::order_status(*known, client_of(order_id));
  pending.status = "PendingCancel";
  reply(simtws::order_status(pending));
  const auto canceled = broker_.cancel_order("", order_id);
  if (canceled) {
    reply(simtws::error_message(id32, 202, "Order Canceled - reason:"));
  } else {
    // Reached when the order passed the check above but the broker still declined, for instance
    // because it filled in between.
    reply(simtws::error_message(id32, 10148, "OrderId " + std::to_string(order_id) +
                                                 " that needs to be cancelled cannot be cancelled"));
  }
}

void TwsDoor::pnl_loop() {
  std::unique_lock lock(mutex_);
  // A timeout gives false and runs a round; the stop flag gives true and ends the loop without
  // waiting out the interval. The wait restarts after each round, so sending time adds to the
  // spacing.
  while (!wake_.wait_for(lock, pnl_interval_, [&] { return stopping_; })) {
    // Works on a copy with the mutex released, so clients can subscribe and cancel while figures
    // are computed and sent.
    const auto subscriptions = pnl_subscriptions_;
    lock.unlock();
    std::vector<std::pair<int, std::int32_t>> gone;
    for (const auto& s : subscriptions) {
      const auto metrics = broker_.metrics(s.account);
      if (!metrics) continue;
      // A failed send is taken to mean the connection is gone. Missing metrics above only skip
      // this round and keep the subscription.
      if (!server_->send_to_connection(s.connection, simtws::pnl(twswire::pnl(*metrics, s.req_id)))) {
        gone.emplace_back(s.connection, s.req_id);
      }
    }
    lock.lock();
    // Removes just the failed entries from the live list. Writing the copy back would lose
    // subscriptions added, and revive ones canceled, while the lock was released.
    std::erase_if(pnl_subscriptions_, [&](const PnlSubscription& s) {
      return std::find(gone.begin(), gone.end(), std::make_pair(s.connection, s.req_id)) != gone.end();
    });
  }
}

}  // namespace ztx::sim
