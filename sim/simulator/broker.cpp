/*
 * Simulates a brokerage with one paper and one live account over a generated market. Methods that
 * use shared state lock state_mutex_ and leave the work to helpers that expect the lock to be held
 * already. Orders enter through place_locked, which validates, stores and reports them, then fills
 * them, cancels them or leaves them resting. advance() drives time: it steps the market up to the
 * clock, and each step may fill resting limit orders. Listeners are called from inside these
 * operations, while the lock is still held.
 */
#include "broker.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "portfolio.hpp"

namespace ztx::sim {

namespace {

// How many missed market steps one advance() replays before it skips ahead (a suspended
// process or a test clock that jumped hours).
constexpr int kMaxCatchUpSteps = 2400;
// Slack for floating-point rounding, so that a price exactly at the limit or a cost exactly equal
// to the available funds is not refused.
constexpr double kPriceEpsilon = 1e-9;

std::unexpected<Rejection> reject(Rejection::Code code, std::string text) {
  return std::unexpected(Rejection{code, std::move(text)});
}

// Tries each start offset, or just offset 0 when prefix_only is set. For "EURUSD" and "usd" the
// last offset is 6 - 3 = 3, where it matches; as a prefix it does not. An empty needle matches any
// text.
bool icontains(std::string_view hay, std::string_view needle, bool prefix_only) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // Must come before the subtraction below, which would wrap around for a needle longer than the
  // text.
  if (needle.size() > hay.size()) return false;
  const std::size_t last = prefix_only ? 0 : hay.size() - needle.size();
  for (std::size_t at = 0; at <= last; ++at) {
    bool match = true;
    for (std::size_t i = 0; i < needle.size() && match; ++i) {
      match = lower(hay[at + i]) == lower(needle[i]);
    }
    if (match) return true;
  }
  return false;
}

}  // namespace

// The market is built from options_, not from the parameter, which has already been moved from at
// that point.
Broker::Broker(BrokerOptions options, const Clock& clock)
    : options_(std::move(options)),
      clock_(clock),
      market_(options_.seed, options_.symbols, clock.now_ms()) {
  const EpochMs now = clock_.now_ms();
  // The first market step falls one full tick after construction.
  next_step_ms_ = now + options_.tick_ms;
  books_.push_back(Book{.account = {.id = options_.paper_account, .paper = true},
                        .cash = options_.paper_cash});
  books_.push_back(Book{.account = {.id = options_.live_account, .paper = false},
                        .cash = options_.live_cash});
  // Any current_account other than the live id, including an unknown one, selects the paper
  // account.
  default_account_ = options_.current_account == options_.live_account ? options_.live_account
                                                                         : options_.paper_account;
  if (options_.opening_book) seed_opening_book(now);
}

bool Broker::check_login(std::string_view username, std::string_view password) const {
  // Compare every byte so the time taken does not tell how much of the password matched.
  auto same = [](std::string_view a, std::string_view b) {
    // A length difference is recorded up front because the loop covers just the bytes of the
    // supplied text: "ab" against "abc" finds no differing byte but must still fail.
    unsigned diff = a.size() == b.size() ? 0U : 1U;
    for (std::size_t i = 0; i < a.size(); ++i) {
      diff |= static_cast<unsigned>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return diff == 0;
  };
  // Both comparisons are finished before they are combined, so a wrong user name does not skip the
  // password check through short-circuiting.
  const bool user_ok = same(username, options_.username);
  const bool password_ok = same(password, options_.password);
  return user_ok && password_ok;
}

std::vector<Account> Broker::accounts() const {
  std::lock_guard lock(state_mutex_);
  std::vector<Account> out;
  for (const auto& book : books_) out.push_back(book.account);
  return out;
}

std::optional<Account> Broker::account(std::string_view id) const {
  std::lock_guard lock(state_mutex_);
  if (const Book* book = find_book(id)) return book->account;
  return std::nullopt;
}

std::vector<Instrument> Broker::instruments() const {
  std::lock_guard lock(state_mutex_);
  return market_.instruments();
}

std::optional<Instrument> Broker::instrument(std::string_view symbol) const {
  std::lock_guard lock(state_mutex_);
  return market_.instrument(symbol);
}

// Matches the start of a symbol or any part of a description, ignoring case. Empty text returns
// all instruments.
std::vector<Instrument> Broker::search(std::string_view text) const {
  std::lock_guard lock(state_mutex_);
  std::vector<Instrument> out;
  for (auto& instrument : market_.instruments()) {
    if (icontains(instrument.symbol, text, true) || icontains(instrument.description, text, false)) {
      out.push_back(std::move(instrument));
    }
  }
  return out;
}

std::optional<Quote> Broker::quote(std::string_view symbol) const {
  std::lock_guard lock(state_mutex_);
  return market_.quote(symbol);
}

std::vector<Quote> Broker::quotes() const {
  std::lock_guard lock(state_mutex_);
  return market_.quotes();
}

// Replays each due step at its scheduled time rather than at the current time. With a tick of 250,
// a next step at 1000 and a clock at 1600, it steps at 1000, 1250 and 1500 and leaves the next
// step at 1750.
void Broker::advance() {
  std::lock_guard lock(state_mutex_);
  const EpochMs now = clock_.now_ms();
  for (int steps = 0; next_step_ms_ <= now; ++steps) {
    // Drops the rest of the backlog once the cap is reached and restarts the schedule one tick
    // from now, so the skipped steps are not replayed by the next call.
    if (steps == kMaxCatchUpSteps) {
      next_step_ms_ = now + options_.tick_ms;
      break;
    }
    step_market(next_step_ms_);
    next_step_ms_ += options_.tick_ms;
  }
}

EpochMs Broker::next_step_ms() const {
  std::lock_guard lock(state_mutex_);
  return next_step_ms_;
}

Outcome<Order> Broker::place_order(const OrderRequest& request) {
  std::lock_guard lock(state_mutex_);
  return place_locked(request, clock_.now_ms());
}

Outcome<Order> Broker::cancel_order(std::string_view account_id, std::int64_t order_id) {
  std::lock_guard lock(state_mutex_);
  Order* order = find_order(order_id);
  // An empty account id matches any account. An order of another account is reported as unknown,
  // the same as one that does not exist.
  if (order == nullptr || (!account_id.empty() && order->account_id != account_id)) {
    return reject(Rejection::Code::UnknownOrder, fmt::format("Unknown order {}", order_id));
  }
  return cancel_locked(*order, clock_.now_ms());
}

Outcome<Order> Broker::cancel_chain(std::string_view account_id, std::int64_t chain_id) {
  std::lock_guard lock(state_mutex_);
  // Picks the first match in order of placement; place_locked gives each order a chain id of its
  // own.
  auto it = std::find_if(orders_.begin(), orders_.end(), [&](const Order& o) {
    return o.chain_id == chain_id && (account_id.empty() || o.account_id == account_id);
  });
  if (it == orders_.end()) {
    return reject(Rejection::Code::UnknownOrder, fmt::format("Unknown order chain {}", chain_id));
  }
  return cancel_locked(*it, clock_.now_ms());
}

// Closes a whole position by placing an opposite market order through place_locked, so it is
// recorded and reported like any other order.
Outcome<Order> Broker::close_position(std::string_view account_id, std::string_view position_ref,
                                      std::string_view symbol, std::string client_order_id) {
  std::lock_guard lock(state_mutex_);
  Book* book = find_book(account_id);
  if (book == nullptr) {
    return reject(Rejection::Code::UnknownAccount, fmt::format("Unknown account {}", account_id));
  }
  auto named = [&](const Position& p) {
    return !position_ref.empty() && (p.uid() == position_ref || p.code() == position_ref);
  };
  auto it = std::find_if(book->positions.begin(), book->positions.end(), named);
  // The symbol is the fallback both when no reference was given and when the reference matches
  // nothing.
  if (it == book->positions.end()) {
    it = std::find_if(book->positions.begin(), book->positions.end(),
                      [&](const Position& p) { return p.symbol == symbol; });
  }
  if (it == book->positions.end()) {
    return reject(Rejection::Code::UnknownPosition,
                  fmt::format("No open position {}", position_ref.empty() ? symbol : position_ref));
  }
  // The side opposes the sign of the holding: a short position of -3 becomes a Buy of 3. The
  // request owns a copy of the symbol, because filling it can erase the position that the iterator
  // points to.
  const OrderRequest request{.account_id = std::string(account_id),
                             .symbol = it->symbol,
                             .side = it->quantity > 0 ? Side::Sell : Side::Buy,
                             .type = OrderType::Market,
                             .quantity = std::abs(it->quantity),
                             .position_effect = PositionEffect::Closing,
                             .client_order_id = std::move(client_order_id)};
  // The public place_order would lock state_mutex_ again, so the variant for callers holding the
  // lock is used.
  return place_locked(request, clock_.now_ms());
}

std::vector<Position> Broker::positions(std::string_view account_id) const {
  std::lock_guard lock(state_mutex_);
  const Book* book = find_book(account_id);
  return book == nullptr ? std::vector<Position>{} : book->positions;
}

std::vector<Position> Broker::all_positions() const {
  std::lock_guard lock(state_mutex_);
  std::vector<Position> out;
  for (const auto& book : books_) out.insert(out.end(), book.positions.begin(), book.positions.end());
  return out;
}

std::vector<Order> Broker::orders(std::string_view account_id) const {
  std::lock_guard lock(state_mutex_);
  std::vector<Order> out;
  std::copy_if(orders_.begin(), orders_.end(), std::back_inserter(out),
               [&](const Order& o) { return o.account_id == account_id; });
  return out;
}

std::vector<Order> Broker::open_orders() const {
  std::lock_guard lock(state_mutex_);
  std::vector<Order> out;
  std::copy_if(orders_.begin(), orders_.end(), std::back_inserter(out),
               [](const Order& o) { return !o.is_final(); });
  return out;
}

// Selects orders whose life overlaps the window, not just those created in it. For 100 to 200, an
// order created at 50 and filled at 120 is included, one filled at 90 is not, and one created at
// 50 that is still open is.
std::vector<Order> Broker::order_history(std::string_view account_id, EpochMs from,
                                         EpochMs to) const {
  std::lock_guard lock(state_mutex_);
  std::vector<Order> out;
  std::copy_if(orders_.begin(), orders_.end(), std::back_inserter(out), [&](const Order& o) {
    return o.account_id == account_id && o.created_ms <= to &&
           (!o.is_final() || o.modified_ms >= from);
  });
  return out;
}

std::optional<Order> Broker::order(std::int64_t order_id) const {
  std::lock_guard lock(state_mutex_);
  auto it = order_index_.find(order_id);
  if (it == order_index_.end()) return std::nullopt;
  return orders_[it->second];
}

Outcome<Metrics> Broker::metrics(std::string_view account_id) const {
  std::lock_guard lock(state_mutex_);
  const Book* book = find_book(account_id);
  if (book == nullptr) {
    return reject(Rejection::Code::UnknownAccount, fmt::format("Unknown account {}", account_id));
  }
  return metrics_of(*book);
}

// Shows the id the next order would get without reserving it; an order placed in between can take
// it.
std::int64_t Broker::next_order_id() const {
  std::lock_guard lock(state_mutex_);
  return next_order_id_;
}

// The broker shares ownership, so a listener stays alive at least until it is removed. Ids count
// upwards and are not reused.
Broker::ListenerId Broker::add_listener(std::shared_ptr<BrokerListener> listener) {
  std::lock_guard lock(state_mutex_);
  const ListenerId id = next_listener_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void Broker::remove_listener(ListenerId id) {
  std::lock_guard lock(state_mutex_);
  listeners_.erase(id);
}

// ---- under the lock ----

Broker::Book* Broker::find_book(std::string_view account_id) {
  auto it = std::find_if(books_.begin(), books_.end(),
                         [&](const Book& b) { return b.account.id == account_id; });
  return it == books_.end() ? nullptr : &*it;
}

// The cast lets both overloads share one search; the non-const version modifies nothing itself.
const Broker::Book* Broker::find_book(std::string_view account_id) const {
  return const_cast<Broker*>(this)->find_book(account_id);
}

// A book holds at most one position per symbol, since fill() nets into the one found here. The
// pointer is invalid once positions are added or erased.
Position* Broker::find_position(Book& book, std::string_view symbol) {
  auto it = std::find_if(book.positions.begin(), book.positions.end(),
                         [&](const Position& p) { return p.symbol == symbol; });
  return it == book.positions.end() ? nullptr : &*it;
}

// order_index_ maps an id to an offset in orders_, so stored orders must never be removed or
// reordered.
Order* Broker::find_order(std::int64_t order_id) {
  auto it = order_index_.find(order_id);
  return it == order_index_.end() ? nullptr : &orders_[it->second];
}

// Values positions at the mid price; a symbol without a quote yields no price.
Metrics Broker::metrics_of(const Book& book) const {
  return compute_metrics(book.cash, book.day_realized_pl, book.positions,
                         [this](const std::string& symbol) -> std::optional<double> {
                           if (auto q = market_.quote(symbol)) return q->mid();
                           return std::nullopt;
                         });
}

void Broker::report_order(const Order& order) {
  for (auto& [id, listener] : listeners_) listener->on_order(order);
}

// Failed checks return a Rejection and store nothing. A lack of funds is different: the order is
// stored with status Rejected and returned as a successful outcome, so callers must look at its
// status.
Outcome<Order> Broker::place_locked(const OrderRequest& request, EpochMs now) {
  Book* book = find_book(request.account_id);
  if (book == nullptr) {
    return reject(Rejection::Code::UnknownAccount,
                  fmt::format("Unknown account {}", request.account_id));
  }
  const auto instrument = market_.instrument(request.symbol);
  if (!instrument) {
    return reject(Rejection::Code::UnknownSymbol, fmt::format("Unknown symbol {}", request.symbol));
  }
  // The finite check is needed because NaN <= 0 is false and would otherwise pass.
  if (!std::isfinite(request.quantity) || request.quantity <= 0) {
    return reject(Rejection::Code::BadQuantity, "Quantity must be positive");
  }
  if (request.type == OrderType::Limit &&
      (!request.limit_price || !std::isfinite(*request.limit_price) || *request.limit_price <= 0)) {
    return reject(Rejection::Code::BadPrice, "Limit price must be a positive number");
  }
  std::int64_t order_id = next_order_id_;
  // An id chosen by the caller must be positive and unused.
  if (request.order_id) {
    order_id = *request.order_id;
    if (order_id <= 0 || order_index_.contains(order_id)) {
      return reject(Rejection::Code::DuplicateOrderId,
                    fmt::format("Duplicate order id {}", order_id));
    }
  }
  // Keeps generated ids above all ids used so far. With 1000 next, a requested 1500 moves the
  // counter to 1501, while a requested 10 leaves it at 1000.
  next_order_id_ = std::max(next_order_id_, order_id + 1);

  // Relies on the market having a quote for each instrument it lists.
  const Quote quote = *market_.quote(request.symbol);
  const double signed_qty = request.side == Side::Buy ? request.quantity : -request.quantity;
  const Position* held = find_position(*book, request.symbol);
  const double held_qty = held == nullptr ? 0 : held->quantity;
  const double opening = opening_part(held_qty, signed_qty);
  // An order counts as Closing as soon as part of its quantity does not open anything, even if the
  // rest does. An effect named in the request takes precedence over this one.
  const PositionEffect derived =
      opening < request.quantity ? PositionEffect::Closing : PositionEffect::Opening;

  Order order{.account_id = request.account_id,
              .order_id = order_id,
              .chain_id = next_chain_id_++,
              .order_code = fmt::format("SIM-{}", order_id),
              .client_order_id = request.client_order_id,
              .symbol = request.symbol,
              .instrument_id = instrument->id,
              .side = request.side,
              .type = request.type,
              .time_in_force = request.time_in_force,
              .position_effect = request.position_effect.value_or(derived),
              .quantity = request.quantity,
              .limit_price = request.type == OrderType::Limit ? request.limit_price : std::nullopt,
              .created_ms = now,
              .modified_ms = now};

  // A buyer pays the ask and a seller receives the bid.
  const double market_price = request.side == Side::Buy ? quote.ask : quote.bid;
  const double price = order.limit_price.value_or(market_price);
  // Only the opening part needs funds, at half its value: opening 100 at 50 requires 2500. A limit
  // order is valued at its limit price, a market order at the current quote.
  if (opening * price / 2 > metrics_of(*book).available_funds + kPriceEpsilon) {
    order.status = OrderStatus::Rejected;
    order.reject_reason = "Insufficient buying power";
  }
  // Must run before the push_back, while the size still equals the offset the new order will get.
  order_index_.emplace(order_id, orders_.size());
  orders_.push_back(std::move(order));
  // The local order has been moved from, so everything below works on the stored entry, which fill
  // and cancel_locked update in place.
  Order& stored = orders_.back();
  // Reported before matching, so listeners see the order as accepted or rejected before they hear
  // of a fill or cancellation.
  report_order(stored);
  if (stored.status == OrderStatus::Working) {
    // An order that can trade at once fills at the market price, not its limit: a buy limit of 101
    // with the ask at 100 fills at 100. Otherwise IOC cancels it, and other limit orders rest
    // until step_market finds a crossing quote.
    if (stored.type == OrderType::Market || crosses(stored, quote)) {
      fill(stored, market_price, now);
    } else if (stored.time_in_force == "IOC") {
      (void)cancel_locked(stored, now);
    }
  }
  return stored;
}

// Final orders are refused and left unchanged. The version rises with each change of status, here
// and in fill().
Outcome<Order> Broker::cancel_locked(Order& order, EpochMs now) {
  if (order.is_final()) {
    return reject(Rejection::Code::OrderFinal,
                  fmt::format("Order {} is already {}", order.order_id, to_text(order.status)));
  }
  order.status = OrderStatus::Canceled;
  order.version += 1;
  order.modified_ms = now;
  report_order(order);
  return order;
}

// A buy crosses when the ask is at or below the limit, a sell when the bid is at or above it.
// Market orders return false and are handled by the caller.
bool Broker::crosses(const Order& order, const Quote& quote) const {
  if (order.type != OrderType::Limit || !order.limit_price) return false;
  return order.side == Side::Buy ? quote.ask <= *order.limit_price + kPriceEpsilon
                                 : quote.bid >= *order.limit_price - kPriceEpsilon;
}

// Fills the whole remaining quantity at one price, then updates position, cash and order before
// any listener is told. The order's account must exist, as place_locked has checked.
void Broker::fill(Order& order, double price, EpochMs now) {
  Book& book = *find_book(order.account_id);
  const double qty = order.remaining_quantity();
  const double signed_qty = order.side == Side::Buy ? qty : -qty;
  Position* position = find_position(book, order.symbol);
  if (position == nullptr) {
    book.positions.push_back(Position{.account_id = order.account_id,
                                      .symbol = order.symbol,
                                      .instrument_id = order.instrument_id,
                                      .opened_ms = now});
    position = &book.positions.back();
  }
  const double realized = apply_fill(*position, signed_qty, price);
  position->modified_ms = now;
  // Flat positions are removed, so the position pointer must not be used after this.
  if (position->quantity == 0) {
    std::erase_if(book.positions, [&](const Position& p) { return p.symbol == order.symbol; });
  }
  // The signed quantity covers both sides: buying 10 at 5 takes 50 from cash, selling 10 at 5 adds
  // 50.
  book.cash -= signed_qty * price;
  book.day_realized_pl += realized;

  // Saved before the overwrite below because the average needs it. With 4 already filled at 10 and
  // 6 more at 11, the average is (40 + 66) / 10 = 10.6.
  const double filled_before = order.filled_quantity;
  order.filled_quantity = order.quantity;
  order.average_price =
      (filled_before * order.average_price.value_or(0) + qty * price) / order.filled_quantity;
  order.status = OrderStatus::Filled;
  order.version += 1;
  order.modified_ms = now;
  order.last_fill_ms = now;

  // The running fill count keeps execution ids distinct. Order 1000 with fill number 7 gives
  // "000003e8.00000007.01.01".
  const Fill execution{.exec_id = fmt::format("{:08x}.{:08x}.01.01", order.order_id, ++fill_count_),
                       .account_id = order.account_id,
                       .order_id = order.order_id,
                       .symbol = order.symbol,
                       .side = order.side,
                       .quantity = qty,
                       .price = price,
                       .time = now,
                       .cumulative_quantity = order.filled_quantity,
                       .average_price = *order.average_price,
                       .realized_pl = realized};
  // Computed after the cash and position changes, so the metrics match the positions sent with
  // them.
  const Metrics account_metrics = metrics_of(book);
  // Each listener gets the order, the fill, the positions and the metrics in this sequence, all
  // describing the state after the fill.
  for (auto& [id, listener] : listeners_) {
    listener->on_order(order);
    listener->on_fill(execution, order);
    listener->on_positions(book.account.id, book.positions);
    listener->on_metrics(book.account.id, account_metrics);
  }
}

// Moves the market once, announces the new quotes, then fills resting orders and finally sends
// updated metrics. Fills carry the step's time, which can lie behind the clock while advance()
// catches up.
void Broker::step_market(EpochMs at) {
  const std::vector<Quote> moved = market_.step(at);
  // Without a moved quote no resting order can newly cross and no valuation changes.
  if (moved.empty()) return;
  for (auto& [id, listener] : listeners_) listener->on_quotes(moved);
  // fill() changes orders in place and adds none, which this loop depends on; nothing may append
  // to orders_ while it runs.
  for (auto& order : orders_) {
    if (order.status != OrderStatus::Working) continue;
    const Quote quote = *market_.quote(order.symbol);
    // A resting order fills at its own limit even when the quote is better: a sell limit of 100
    // with the bid at 101 fills at 100, unlike an order that crosses on placement.
    if (crosses(order, quote)) fill(order, *order.limit_price, at);
  }
  for (const auto& book : books_) {
    // Metrics go out just for accounts holding a symbol that moved. Positions are read after the
    // fills above, so one closed in this step no longer counts and one opened in it does.
    const bool marks_moved = std::any_of(book.positions.begin(), book.positions.end(), [&](const Position& p) {
      return std::any_of(moved.begin(), moved.end(), [&](const Quote& q) { return q.symbol == p.symbol; });
    });
    if (!marks_moved) continue;
    const Metrics account_metrics = metrics_of(book);
    for (auto& [id, listener] : listeners_) listener->on_metrics(book.account.id, account_metrics);
  }
}

}  // namespace ztx::sim
