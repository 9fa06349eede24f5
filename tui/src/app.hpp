// `App`: everything the terminal program knows at run time — configuration, trading state,
// broker session, order journal, forms, selections, status line — and the input side of one
// loop turn (`turn_intake`): connection result, broker events, session orders, selections,
// active symbol. Owned by the main thread and never shared; other threads reach it only through
// the queues and the shared broker handle held here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "broker.hpp"
#include "channel.hpp"
#include "config.hpp"
#include "config_editor.hpp"
#include "order_entry.hpp"
#include "order_logger.hpp"
#include "orders_view.hpp"
#include "price_format.hpp"
#include "repeat_guard.hpp"
#include "state.hpp"
#include "termkit/table.hpp"
#include "termkit/waker.hpp"

namespace ztx {

// Which handler gets keys and which popup is drawn.
enum class Mode : std::uint8_t { Normal, OrderEntryPopup, AccountPopup, ConfigPopup };

// What a connection thread hands back: a session to take over, or why there is none.
using ConnectResult = Result<BrokerSession>;

struct App {
  App(Config config, ConfigEditor editor);

  termkit::TableState positions_table;
  termkit::TableState orders_table;
  AppState state;
  std::optional<EventReceiver> event_rx;
  std::optional<Receiver<ConnectResult>> connect_rx;
  std::optional<OrderLogger> order_logger;
  Config config;
  std::string broker_label;
  OrderEntry order_entry;
  std::string status;
  ConfigEditor config_editor;
  std::optional<std::string> active_symbol;
  SessionOrders session_orders;
  // The orders table's rows as of the last frame: rebuilt by every frame that draws the table,
  // kept here only so its buffers are reused.
  mutable OrdersView orders_view;
  // Where each symbol's instrument sits in `state.instruments`, for the prices every frame draws;
  // checked against the list at each look-up, so it needs no resetting.
  mutable PricePrecision price_precision;
  std::uint64_t refresh_ms = 100;
  std::shared_ptr<BrokerHandle> handle;  // null while no session is up
  std::size_t account_cursor = 0;
  bool connecting = false;
  bool orders_focused = false;
  Mode mode = Mode::Normal;
  // The last presses of order-placing keys, so a held key or a double Enter sends one order.
  RepeatGuard repeat_guard;

  // Poked by the broker threads after each event so the loop wakes at once; may be null.
  std::shared_ptr<termkit::Waker> wake;
  // The event queue lost its last sender while a session was up and the trader has been told.
  bool stream_closed_reported = false;
  // Set by the loop while it runs: a handler about to block on a broker call draws its pending
  // text with `redraw` first and afterwards drops the keys typed meanwhile with
  // `discard_typed_keys`, so an impatient second press cannot send a second order.
  std::function<void()> redraw;
  std::function<void()> discard_typed_keys;
  // The account whose orders `session_orders` holds, as of the last loop turn; when the state's
  // current account changes, the old account's orders leave the table.
  std::optional<std::string> session_orders_account;

  // The state's `orders_generation` last folded into `session_orders`; none after the state was
  // replaced, so the next turn folds whatever the new state holds.
  std::optional<std::uint64_t> folded_orders_generation;

  // What the orders-table branch of `track_active_symbol` last looked at; finding the selected
  // row means sorting every session order, so an unchanged table is not looked at again.
  struct OrderSelectionSeen {
    std::optional<std::size_t> selected;
    std::size_t count = 0;
    std::optional<std::uint64_t> generation;
    friend bool operator==(const OrderSelectionSeen&, const OrderSelectionSeen&) = default;
  };
  std::optional<OrderSelectionSeen> order_selection_seen;

  // Folds the state's order list into `session_orders` (latest copy per key, never removing).
  void sync_session_orders();
  // The same, skipped when the state's order list has not changed since it was last folded:
  // a turn without order news then costs nothing however many orders the session holds.
  void sync_session_orders_if_changed();
  // Empties `session_orders` when the current account differs from the one they were seen in.
  void forget_orders_of_other_account();

  // Steps 1-5 of a loop turn: take a connection result, apply every pending broker event (the
  // journal first), fold the session orders, clamp the selections, track the active symbol.
  // True when a connection result or a broker event arrived, i.e. the screen may have changed.
  bool turn_intake();

  // The pieces of `turn_intake`, in its order; the first two say whether anything arrived.
  bool take_connection_result();
  bool apply_pending_events();
  void clamp_selections();
  void track_active_symbol();
};

// Takes over a connected session: its state, its stream, its handle, a new order journal.
void take_over_session(App& app, BrokerSession session);

// Whether `do_disconnect` waits for the order journal to write what it was given.
enum class JournalStop : std::uint8_t { DontWait, WaitForWrites };

// How long quitting waits for the journal at most.
inline constexpr std::chrono::milliseconds kJournalQuitWait{3000};

// Ends the session and returns the `App` to the disconnected state.
void do_disconnect(App& app, JournalStop journal = JournalStop::DontWait);

// [start of today in America/New_York, now] in epoch milliseconds.
std::pair<std::int64_t, std::int64_t> today_order_range_ms();
// The same range for the instant `now_ms`.
std::pair<std::int64_t, std::int64_t> order_range_ms_at(std::int64_t now_ms);

}  // namespace ztx
