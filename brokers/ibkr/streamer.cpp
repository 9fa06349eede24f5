// `IbkrStreamer` and its four push threads: position polling, order stream, P&L stream, quote feed.
// The streamer owns them and joins them when destroyed; the polling and order-stream threads
// report a lost connection (`event::Link`) once and end.
#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "diag.hpp"
#include "ibkr/ibkr.hpp"
#include "ibkr/conversions.hpp"
#include "ibkr/poll_trigger.hpp"

namespace ztx::ibkr {
namespace {

// Metrics of one account: the summary's values with the P&L update's figures on top.
AccountMetrics metrics_with_pnl(const std::optional<AccountMetrics>& summary, const tws::PnL& update) {
  AccountMetrics metrics;
  if (summary) {
    metrics.available_funds = summary->available_funds;
    metrics.equity = summary->equity;
    metrics.initial_margin = summary->initial_margin;
    metrics.maintenance_margin = summary->maintenance_margin;
    metrics.net_liquidation = summary->net_liquidation;
    metrics.cash_without_loan = summary->cash_without_loan;
    metrics.stock_buying_power = summary->stock_buying_power;
  }
  metrics.open_pl = update.unrealized;
  metrics.day_closed_pl = update.realized.value_or(0);
  metrics.day_net_pl = update.daily.value_or(0);
  return metrics;
}

// Follows the handle's account: after a switch the old account's P&L subscription is cancelled,
// one for the new account opened, and the new account's summary sent at once so that the
// metrics box fills before its first P&L update.
// `account` is the one `pnl` was opened for: the handle's may have moved on before this starts.
void stream_pnl(tws::Subscription<tws::PnlItem> pnl, std::string account, EventSender events,
                std::shared_ptr<IbkrHandle> handle, ShutdownFlag shutdown) {
  const auto idle = handle->timing().order_idle;
  while (!shutdown->load()) {
    if (handle->account() != account) {
      pnl.cancel();
      account = handle->account();
      auto client = handle->client();
      if (!client) break;
      auto next = (*client)->pnl(account, "");
      if (!next) {
        diag_line(fmt::format("[ibkr] P&L stream for {} failed: {}", account, next.error().message));
        break;
      }
      pnl = std::move(*next);
      auto summary = fetch_account_summary(**client, account, handle->timing().request_timeout);
      if (summary && !events.send(event::AccountMetrics{account, *summary})) break;
      continue;
    }
    auto item = pnl.next_for(idle);
    if (!item && item.error() == tws::NoItem::TimedOut) continue;
    if (!item || std::holds_alternative<tws::ErrorNotice>(*item)) break;
    const auto& update = std::get<tws::PnL>(*item);
    std::optional<AccountMetrics> summary;
    {
      // Held only for the summary exchange, so that disconnect can close the connection
      // while this thread waits for the next update.
      auto client = handle->client();
      if (!client) break;
      summary = fetch_account_summary(**client, account, handle->timing().request_timeout);
    }
    if (!events.send(event::AccountMetrics{account, metrics_with_pnl(summary, update)})) break;
  }
  diag_line("[ibkr] P&L stream thread exited");
}

// Says that the connection is gone, once for all the threads that notice.
void report_loss(const EventSender& events, std::string why, const LossReport& loss) {
  if (loss->exchange(true)) return;
  (void)events.send(event::Link{event::Link::Kind::Lost, std::move(why)});
}

// Why the connection behind `handle` is gone, or nothing while it still stands.
std::optional<std::string> connection_lost(const IbkrHandle& handle) {
  auto client = handle.client();
  if (!client) return std::nullopt;  // let go on purpose: nobody needs telling
  if ((*client)->connected()) return std::nullopt;
  std::string why = (*client)->end_text();
  return why.empty() ? std::string("connection closed") : why;
}

// Polls every `poll_steps` × `poll_step`, and at once after a fill (`trigger`).
void poll_positions(const EventSender& events, const std::shared_ptr<IbkrHandle>& handle,
                    const ShutdownFlag& shutdown, const LossReport& loss, PollTrigger& trigger) {
  const Timing& timing = handle->timing();
  std::string polled = handle->account();
  while (true) {
    bool stop = false;
    for (int step = 0; step < timing.poll_steps; ++step) {
      if (shutdown->load()) {
        stop = true;
        break;
      }
      if (handle->account() != polled) break;  // a switched account is polled at once
      if (trigger.wait(timing.poll_step)) break;  // so is one whose order filled
    }
    if (stop) break;
    std::optional<Result<std::vector<Position>>> positions;
    {
      auto client = handle->client();
      if (!client) break;
      polled = handle->account();
      positions = fetch_positions(**client, polled, timing.request_timeout, &handle->contracts());
    }
    if (!*positions) {
      if (shutdown->load()) break;
      if (auto lost = connection_lost(*handle)) {
        report_loss(events, std::move(*lost), loss);
        break;
      }
      // A failed read says nothing about the account: the screen keeps what it shows, marked
      // as no longer fresh.
      if (!events.send(event::Link{event::Link::Kind::Stale,
                                   "position poll failed: " + positions->error().message})) {
        break;
      }
      continue;
    }
    if (!events.send(event::Positions{polled, std::move(**positions)})) break;
  }
  diag_line("[ibkr] position polling thread exited");
}

}  // namespace

void stream_order_updates(tws::Subscription<tws::OrderUpdate> updates, EventSender events,
                          std::shared_ptr<IbkrHandle> handle, ShutdownFlag shutdown,
                          LossReport loss, std::shared_ptr<PollTrigger> fills) {
  std::map<std::int32_t, tws::OpenOrder> opens;
  std::map<std::int32_t, tws::OrderStatus> statuses;
  const auto idle = handle->timing().order_idle;
  auto send = [&](Order order) {
    // An order belongs to the account it names; the handle's account is only a fallback.
    if (!order.account) order.account = handle->account();
    std::string account = *order.account;
    return events.send(event::Orders{std::move(account), {std::move(order)}});
  };
  while (!shutdown->load()) {
    auto item = updates.try_next();
    if (!item) {
      if (!events.receiver_alive()) return;
      if (item.error() == tws::NoItem::Ended) {
        // The stream ends only with the connection: the first thread to see it says so, at once.
        if (shutdown->load()) return;
        auto lost = connection_lost(*handle);
        report_loss(events, lost.value_or(std::string("order stream ended")), loss);
        return;
      }
      std::this_thread::sleep_for(idle);
      continue;
    }
    if (const auto* execution = std::get_if<tws::Execution>(&*item)) {
      // TWS tells of each fill here first; its position rows change with it.
      if (fills && (execution->account.empty() || execution->account == handle->account())) {
        fills->pull();
      }
      continue;
    }
    if (const auto* status = std::get_if<tws::OrderStatus>(&*item)) {
      // A status with more filled than the last one is a fill too (some fills come without an
      // execution report to this client).
      const auto before = statuses.find(status->order_id);
      const double filled_before =
          before == statuses.end() ? 0.0 : before->second.filled.value_or(0.0);
      if (fills && status->filled.value_or(0.0) > filled_before) fills->pull();
      statuses[status->order_id] = *status;
      auto open = opens.find(status->order_id);
      if (open != opens.end() && !send(order_from_ibkr(open->second, *status))) return;
    } else if (const auto* open = std::get_if<tws::OpenOrder>(&*item)) {
      handle->contracts().learn(open->contract);
      std::int32_t id = open->order.order_id;
      opens[id] = *open;
      auto status = statuses.find(id);
      if (!send(order_from_ibkr(*open, status == statuses.end()
                                           ? std::nullopt
                                           : std::optional<tws::OrderStatus>(status->second)))) {
        return;
      }
    }
  }
}

IbkrStreamer::IbkrStreamer(tws::Subscription<tws::OrderUpdate> orders,
                           tws::Subscription<tws::PnlItem> pnl, std::shared_ptr<IbkrHandle> handle,
                           ShutdownFlag shutdown)
    : orders_(std::move(orders)),
      pnl_(std::move(pnl)),
      pnl_account_(handle->account()),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)) {}

IbkrStreamer::~IbkrStreamer() {
  // Every thread looks at the flag at least once per poll step (a second at most) or when the
  // connection ends; disconnecting the handle first ends their network waits at once.
  shutdown_->store(true);
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

Result<EventReceiver> IbkrStreamer::start() {
  if (!threads_.empty()) return fail(Error::io("The push threads have already been started"));
  auto [events, receiver] = make_channel<BrokerEvent>();
  handle_->attach_events(events);
  auto loss = std::make_shared<std::atomic<bool>>(false);
  auto fills = std::make_shared<PollTrigger>();
  auto start = [&](const char* what, auto body) -> bool {
    // A push thread that fails on something unforeseen ends the connection as a loss (the
    // session then reconnects) rather than the program.
    auto guarded = [what, body = std::move(body), events, loss]() mutable {
      try {
        body();
      } catch (const std::exception& e) {
        report_loss(events, fmt::format("the {} thread died: {}", what, e.what()), loss);
      }
    };
    try {
      threads_.emplace_back(std::move(guarded));
      return true;
    } catch (const std::system_error& e) {
      diag_line(fmt::format("[ibkr] could not start the {} thread: {}", what, e.what()));
      return false;
    }
  };
  const bool polling =
      start("position polling", [events, handle = handle_, shutdown = shutdown_, loss, fills] {
        poll_positions(events, handle, shutdown, loss, *fills);
      });
  if (!polling) return fail(Error::io("The position polling thread could not be started"));
  start("order stream", [events, orders = std::move(orders_), handle = handle_,
                         shutdown = shutdown_, loss, fills]() mutable {
    stream_order_updates(std::move(orders), std::move(events), std::move(handle),
                         std::move(shutdown), std::move(loss), std::move(fills));
    diag_line("[ibkr] order stream thread exited");
  });
  start("P&L stream", [events, pnl = std::move(pnl_), account = pnl_account_, handle = handle_,
                       shutdown = shutdown_]() mutable {
    stream_pnl(std::move(pnl), std::move(account), std::move(events), std::move(handle),
               std::move(shutdown));
  });
  start("quote feed", [events, handle = handle_, shutdown = shutdown_] {
    handle->quotes()->run(events, handle, shutdown);
  });
  return std::move(receiver);
}

}  // namespace ztx::ibkr
