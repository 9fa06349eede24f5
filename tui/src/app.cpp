#include "app.hpp"

#include <date/tz.h>

#include <chrono>
#include <exception>
#include <vector>

#include "debug_log.hpp"

namespace ztx {

App::App(Config loaded, ConfigEditor editor)
    : config(std::move(loaded)),
      config_editor(std::move(editor)),
      refresh_ms(config.tui.refresh_ms) {}

void App::sync_session_orders() {
  for (const Order& order : state.orders) {
    const std::string_view key = order_key(order);
    if (key.empty()) continue;
    auto slot = session_orders.insert_or_assign(std::string(key), order).first;
    // The instrument map is the back end's raw JSON, already read into `instrument`; a day of
    // orders would otherwise keep a JSON tree per order.
    slot->second.instruments.reset();
  }
  folded_orders_generation = state.orders_generation;
}

void App::sync_session_orders_if_changed() {
  if (folded_orders_generation != state.orders_generation) sync_session_orders();
}

void App::forget_orders_of_other_account() {
  std::optional<std::string> current = state.current_account_id();
  if (current == session_orders_account) return;
  // Without this the previous account's orders, folded in before the switch, stayed on screen
  // and under the cancel key.
  if (session_orders_account) session_orders.clear();
  session_orders_account = std::move(current);
}

bool App::turn_intake() {
  const bool connection_news = take_connection_result();
  const bool broker_news = apply_pending_events();
  forget_orders_of_other_account();
  sync_session_orders_if_changed();
  clamp_selections();
  track_active_symbol();
  return connection_news || broker_news;
}

bool App::take_connection_result() {
  if (!connect_rx) return false;
  auto received = connect_rx->try_recv();
  if (!received) {
    if (received.error() == RecvError::Disconnected) {
      status = "Connection thread died";
      connecting = false;
      connect_rx.reset();
      return true;
    }
    return false;
  }
  if (!*received) {
    const std::string why = received->error().display();
    status = "Connection failed: " + why;
    connecting = false;
    connect_rx.reset();
    debug_log("connection failed: {}", why);
    return true;
  }
  take_over_session(*this, std::move(**received));
  return true;
}

bool App::apply_pending_events() {
  if (!event_rx) return false;
  std::vector<BrokerEvent> events;
  bool closed = false;
  for (;;) {
    auto received = event_rx->try_recv();
    if (!received) {
      closed = received.error() == RecvError::Disconnected;
      break;
    }
    events.push_back(std::move(*received));
  }
  for (BrokerEvent& event : events) {
    const auto* orders = std::get_if<event::Orders>(&event);
    const bool carries_orders = orders != nullptr;
    if (orders && order_logger) order_logger->log_orders(orders->account_id, orders->orders);
    state.apply(std::move(event));
    // Each order report replaces the state's list, and some brokers report orders one at a time:
    // fold every report into the session's orders at once so none is lost within one turn.
    if (carries_orders) {
      forget_orders_of_other_account();
      sync_session_orders();
    }
  }
  // A stream whose threads have all ended delivers nothing more: say so once rather than keep
  // showing a frozen picture as live.
  if (closed && handle && !stream_closed_reported) {
    stream_closed_reported = true;
    status = "Stream closed — press d, then c to reconnect";
    return true;
  }
  return !events.empty();
}

namespace {

void clamp_table(termkit::TableState& table, std::size_t rows) {
  if (rows == 0) {
    table.selected.reset();
    table.offset = 0;
  } else if (table.selected && *table.selected >= rows) {
    table.selected = rows - 1;
  }
}

}  // namespace

void App::clamp_selections() {
  clamp_table(positions_table, state.positions.size());
  clamp_table(orders_table, session_orders.size());
  if (!state.accounts.empty() && account_cursor >= state.accounts.size()) {
    account_cursor = state.accounts.size() - 1;
  }
}

void App::track_active_symbol() {
  std::optional<std::string> candidate;
  if (orders_focused) {
    const OrderSelectionSeen seen{orders_table.selected, session_orders.size(), folded_orders_generation};
    if (seen == order_selection_seen) return;
    order_selection_seen = seen;
    if (orders_table.selected && *orders_table.selected < session_orders.size()) {
      const auto rows = sorted_order_refs(session_orders);
      candidate = rows[*orders_table.selected]->instrument;
    }
  } else {
    order_selection_seen.reset();
    if (positions_table.selected && *positions_table.selected < state.positions.size()) {
      candidate = state.positions[*positions_table.selected].symbol;
    }
  }
  if (!candidate || candidate == active_symbol) return;
  debug_log("active symbol → {}", *candidate);
  if (handle) (void)handle->subscribe_quotes({*candidate});
  active_symbol = std::move(candidate);
}

void take_over_session(App& app, BrokerSession session) {
  app.broker_label = session.handle->broker_name();
  app.state = std::move(session.state);
  app.folded_orders_generation.reset();
  app.order_selection_seen.reset();
  if (auto started = session.streamer->start()) {
    app.handle = std::move(session.handle);
    if (app.wake) {
      started->set_on_send([wake = app.wake] { wake->wake(); });
    }
    app.event_rx = std::move(*started);
    app.stream_closed_reported = false;
    app.status = "Connected to " + app.broker_label;
    debug_log("connected to {}", app.broker_label);
  } else {
    const std::string why = started.error().display();
    app.status = "Stream failed: " + why;
    debug_log("stream failed: {}", why);
  }
  app.connecting = false;
  app.connect_rx.reset();

  // Journal failures happen on the journal thread, where only the debug log can take them.
  auto journal = OrderLogger::start(default_journal_path(),
                                    [](std::string text) { debug_log("order journal: {}", text); });
  if (journal) {
    app.order_logger = std::move(*journal);
  } else {
    debug_log("order logger failed: {}", journal.error());
  }
}

void do_disconnect(App& app, JournalStop journal) {
  debug_line("disconnecting");
  if (auto handle = std::exchange(app.handle, nullptr)) handle->disconnect();
  if (app.order_logger) {
    if (journal == JournalStop::WaitForWrites) {
      (void)app.order_logger->shutdown_and_wait(kJournalQuitWait);
    } else {
      app.order_logger->shutdown();
    }
    app.order_logger.reset();
  }
  app.event_rx.reset();
  app.connect_rx.reset();
  app.connecting = false;
  app.broker_label.clear();
  app.state = AppState{};
  app.folded_orders_generation.reset();
  app.order_selection_seen.reset();
  app.session_orders.clear();
  app.positions_table = {};
  app.orders_table = {};
  app.order_entry.reset();
  app.active_symbol.reset();
  app.mode = Mode::Normal;
  app.status = "Disconnected";
  app.stream_closed_reported = false;
}

std::pair<std::int64_t, std::int64_t> order_range_ms_at(std::int64_t now_ms) {
  using namespace std::chrono;
  constexpr std::int64_t kFallbackSpan = 18LL * 60 * 60 * 1000;
  const sys_time<milliseconds> now{milliseconds(now_ms)};
  try {
    const date::time_zone* zone = date::locate_zone("America/New_York");
    const auto midnight = date::floor<date::days>(zone->to_local(now));
    const date::local_info info = zone->get_info(midnight);
    if (info.result == date::local_info::unique) {
      const auto start = midnight.time_since_epoch() - info.first.offset;
      return {duration_cast<milliseconds>(start).count(), now_ms};
    }
  } catch (const std::exception&) {
    // No time-zone data: fall through to the fixed span.
  }
  return {now_ms - kFallbackSpan, now_ms};
}

std::pair<std::int64_t, std::int64_t> today_order_range_ms() {
  using namespace std::chrono;
  return order_range_ms_at(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace ztx
