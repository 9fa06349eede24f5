// `IbkrHandle`: the request/response operations of the IBKR connector.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "diag.hpp"
#include "ibkr/ibkr.hpp"
#include "ibkr/conversions.hpp"

namespace ztx::ibkr {
namespace {

using Clock = std::chrono::steady_clock;

// Notices that accompany a cancel without deciding it: the cancel confirmation 202 (the
// Cancelled status is what confirms), order warnings (399) and informational codes.
bool passes_over(const tws::ErrorNotice& notice) {
  return notice.code == 202 || notice.code == 399 || (notice.code >= 2100 && notice.code < 2200);
}

}  // namespace

IbkrHandle::IbkrHandle(ShutdownFlag shutdown, ClientRef client, std::string account,
                       std::vector<std::string> managed_accounts, Timing timing,
                       std::shared_ptr<ContractBook> contracts, std::shared_ptr<QuoteFeed> quotes)
    : shutdown_(std::move(shutdown)),
      client_(std::move(client)),
      account_(std::move(account)),
      managed_accounts_(std::move(managed_accounts)),
      timing_(timing),
      contracts_(std::move(contracts)),
      quotes_(std::move(quotes)) {}

Result<ClientRef> IbkrHandle::client() const {
  std::lock_guard lock(client_mutex_);
  if (!client_) return fail(Error::config("IBKR client disconnected"));
  return client_;
}

std::string IbkrHandle::account() const {
  std::shared_lock lock(account_mutex_);
  return account_;
}

void IbkrHandle::attach_events(EventSender sender) {
  std::lock_guard lock(events_mutex_);
  events_ = std::move(sender);
}

Result<std::string> IbkrHandle::place_order(const OrderRequest& request) {
  tws::Order order;
  order.action = request.side == OrderSide::Buy ? "BUY" : "SELL";
  order.total_quantity = request.quantity;
  switch (request.kind) {
    case OrderKind::Market:
      order.order_type = "MKT";
      break;
    case OrderKind::Limit:
      if (!request.limit_price) {
        return fail(Error::config("Limit price required for LIMIT orders"));
      }
      order.order_type = "LMT";
      order.lmt_price = request.limit_price;
      break;
  }
  order.tif = request.tif == TimeInForce::Gtc ? "GTC" : "DAY";
  auto client = this->client();
  if (!client) return fail(client.error());
  const auto& send_by = request.send_by;
  if (send_by && send_by->passed()) return fail(not_sent_in_time(*send_by));
  // Looking the contract up may take the order's time to leave, no more.
  auto lookup = timing_.request_timeout;
  if (send_by) {
    lookup = std::min(lookup, std::chrono::ceil<std::chrono::milliseconds>(send_by->at - Clock::now()));
  }
  auto contract = contracts_->resolve(**client, request.symbol, lookup);
  if (send_by && send_by->passed()) return fail(not_sent_in_time(*send_by));
  if (!contract) return fail(contract.error());
  return submit(*contract, std::move(order), send_by);
}

Result<std::string> IbkrHandle::submit(const tws::Contract& contract, tws::Order order,
                                       const std::optional<SendDeadline>& send_by) {
  order.account = account();
  auto client = this->client();
  if (!client) return fail(client.error());
  if (send_by && send_by->passed()) return fail(not_sent_in_time(*send_by));
  std::int32_t id = (*client)->next_order_id();
  order.order_id = id;
  // Listening before the order leaves, so that TWS's first word on it cannot slip past.
  auto updates = (*client)->order_updates();
  if (auto placed = (*client)->place_order(id, contract, order); !placed) {
    return fail(Error::config(fmt::format("Failed to place order: {}", placed.error().message)));
  }
  // The bytes reached the socket, not TWS's book: a frozen TWS places the order whenever it
  // wakes. Until TWS has said a word on it, its fate is unknown — never sent again.
  const auto deadline = Clock::now() + timing_.ack_timeout;
  while (true) {
    auto item = updates.next_for(deadline - Clock::now());
    if (!item) {
      const char* why = item.error() == tws::NoItem::TimedOut
                            ? "no word from TWS yet"
                            : "the connection ended before TWS confirmed it";
      return fail(Error::unconfirmed(fmt::format("Order {} sent — {}", id, why)));
    }
    if (const auto* open = std::get_if<tws::OpenOrder>(&*item); open && open->order.order_id == id) {
      return fmt::format("Order {} submitted", id);
    }
    if (const auto* status = std::get_if<tws::OrderStatus>(&*item); status && status->order_id == id) {
      return fmt::format("Order {} submitted", id);
    }
    if (const auto* notice = std::get_if<tws::ErrorNotice>(&*item); notice && notice->id == id) {
      if (passes_over(*notice)) continue;
      return fail(Error::config(fmt::format("Order {} refused: {}", id, tws::describe(*notice))));
    }
  }
}

Result<std::string> IbkrHandle::cancel_order(const std::string& /*account_id*/,
                                             const std::string& order_id) {
  auto id = parse_order_id(order_id);
  if (!id) return fail(Error::config(fmt::format("Invalid order ID: {}", order_id)));
  auto client = this->client();
  if (!client) return fail(client.error());
  auto answers = (*client)->cancel_order(*id, "");
  if (!answers) {
    return fail(Error::config(fmt::format("Failed to cancel order: {}", answers.error().message)));
  }
  auto deadline = Clock::now() + timing_.cancel_timeout;
  while (true) {
    auto item = answers->next_for(deadline - Clock::now());
    if (!item) {
      // The cancel left: TWS may have acted on it, so the caller must look again.
      if (item.error() == tws::NoItem::TimedOut) {
        auto ms = timing_.cancel_timeout.count();
        return fail(Error::config(fmt::format(
                                      "Failed to cancel order: no answer from TWS within {}",
                                      ms % 1000 == 0 ? fmt::format("{} seconds", ms / 1000)
                                                     : fmt::format("{} ms", ms)))
                        .unanswered());
      }
      return fail(Error::config(
                      "Failed to cancel order: the connection ended before TWS confirmed the cancel")
                      .unanswered());
    }
    if (const auto* status = std::get_if<tws::OrderStatus>(&*item)) {
      if (status->status == "Cancelled" || status->status == "ApiCancelled") {
        return fmt::format("Order {} cancelled", *id);
      }
      continue;
    }
    const auto& notice = std::get<tws::ErrorNotice>(*item);
    if (passes_over(notice)) continue;
    return fail(Error::config("Failed to cancel order: " + tws::describe(notice)));
  }
}

Result<std::string> IbkrHandle::close_position(const std::string& position_code,
                                               const std::string& symbol) {
  auto client = this->client();
  if (!client) return fail(client.error());
  // The quantity is read afresh: closing more than is held would open the other side.
  std::vector<tws::PositionRow> rows;
  auto positions =
      fetch_positions(**client, account(), timing_.request_timeout, contracts_.get(), &rows);
  if (!positions) return fail(positions.error());
  const tws::PositionRow* held = nullptr;
  for (std::size_t i = 0; i < positions->size(); ++i) {
    const Position& p = (*positions)[i];
    if (p.uid == position_code || (held == nullptr && p.symbol == symbol)) held = &rows[i];
  }
  if (held == nullptr) return fail(Error::config(fmt::format("No open position in {}", symbol)));
  const double quantity = held->position.value_or(0);
  const bool selling = quantity > 0;
  const auto quote = quotes_->latest(held->contract.symbol);
  std::optional<double> price;
  if (quote) price = selling ? quote->bid : quote->ask;
  if (quote && !price) price = quote->last;
  if (!price) return fail(Error::config(fmt::format("No quote for {}", symbol)));
  tws::Order order;
  order.action = selling ? "SELL" : "BUY";
  order.total_quantity = std::abs(quantity);
  order.order_type = "LMT";
  order.lmt_price = *price;
  order.tif = "DAY";
  // The row's contract was learnt by the fetch, so this finds it without asking TWS.
  auto contract = contracts_->resolve(**client, held->contract.symbol, timing_.request_timeout);
  if (!contract) return fail(contract.error());
  return submit(*contract, std::move(order));
}

Result<std::vector<std::string>> IbkrHandle::subscribe_quotes(
    const std::vector<std::string>& symbols) {
  // Unknown symbols are learnt by the feed thread and reported as events.
  quotes_->want(symbols);
  return std::vector<std::string>{};
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(const std::string& query) {
  auto client = this->client();
  if (!client) return fail(client.error());
  auto found = (*client)->search_symbols(query, timing_.request_timeout);
  if (!found) {
    return fail(Error::config(fmt::format("Symbol search failed: {}", found.error().message)));
  }
  std::vector<SymbolSuggest> out;
  out.reserve(found->size());
  for (const auto& d : *found) out.push_back(suggest_from_ibkr(d));
  return out;
}

Result<Instrument> IbkrHandle::get_instrument_info(const std::string& symbol) {
  auto client = this->client();
  if (!client) return fail(client.error());
  auto found = (*client)->fetch_contract_details(tws::stock_contract(symbol), timing_.request_timeout);
  if (!found) {
    return fail(Error::config(fmt::format("Contract details failed: {}", found.error().message)));
  }
  if (found->empty()) return fail(Error::config(fmt::format("No contract found for {}", symbol)));
  return instrument_from_ibkr(found->front());
}

Result<void> IbkrHandle::switch_account(const std::string& account_id) {
  if (std::find(managed_accounts_.begin(), managed_accounts_.end(), account_id) ==
      managed_accounts_.end()) {
    return fail(Error::config(fmt::format("Account {} is not managed by this login", account_id)));
  }
  {
    std::unique_lock lock(account_mutex_);
    account_ = account_id;
  }
  // The state follows only what the push side reports; without this event the screen would
  // keep showing the old account while orders go to the new one.
  std::lock_guard lock(events_mutex_);
  if (events_) events_->send(event::AccountSwitched{account_id});
  return {};
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
  auto client = this->client();
  if (!client) return fail(client.error());
  return fetch_positions(**client, account(), timing_.request_timeout, contracts_.get());
}

Result<std::vector<Order>> IbkrHandle::get_orders() {
  auto client = this->client();
  if (!client) return fail(client.error());
  auto orders = fetch_orders(**client, timing_.request_timeout, contracts_.get());
  if (!orders) return fail(orders.error());
  // The caller files the list under the current account: keep that account's orders only.
  std::string current = account();
  std::vector<Order> mine;
  for (auto& order : *orders) {
    if (!order.account) order.account = current;
    if (*order.account == current) mine.push_back(std::move(order));
  }
  return mine;
}

void IbkrHandle::disconnect() {
  diag_line("[ibkr] disconnect: setting shutdown flag");
  shutdown_->store(true);
  ClientRef taken;
  {
    std::lock_guard lock(client_mutex_);
    taken.swap(client_);
  }
  {
    std::lock_guard lock(events_mutex_);
    events_.reset();
  }
  if (taken) {
    // Closed, not only dropped: a push thread or a command may hold its own reference and wait
    // on a request; closing ends every such wait at once, so their owners can join them.
    taken->disconnect();
    taken.reset();
    diag_line("[ibkr] disconnect: client closed, subscriptions will unblock");
  } else {
    diag_line("[ibkr] disconnect: client already gone");
  }
}

}  // namespace ztx::ibkr
