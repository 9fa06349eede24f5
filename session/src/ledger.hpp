// `Ledger`: what a session knows of the trader's book — the trading state folded from the broker's
// events, the session's orders (latest version of each, across reconnects), the fill and
// rejection notices they give, when each symbol's quote last moved, the active symbol, and the
// order journal every order report is handed to. It holds no connection: the session feeds it.
// Owned by the session; event loop's thread only (the journal has a thread of its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "event.hpp"
#include "link_health.hpp"
#include "order_logger.hpp"
#include "session_orders.hpp"
#include "state.hpp"

namespace ztx {

// Whether ending a session waits for the order journal to write what it was given.
enum class JournalStop : std::uint8_t { DontWait, WaitForWrites };

// How long ending a session waits for the journal at most.
inline constexpr std::chrono::milliseconds kJournalQuitWait{3000};

// From this age on the active symbol's quote is shown with its age.
inline constexpr std::chrono::seconds kQuoteAgeShown{5};

class Ledger {
 public:
  using Log = std::function<void(std::string)>;

  // Takes up a new broker session's state, replacing the old whole (nothing from before a gap
  // is trusted). `Fresh`: the first of a connection — fills older than now are earlier news;
  // `Resumed`: a reconnect — the session's orders stay (a journal of the day) and are brought up
  // to date.
  enum class Start : std::uint8_t { Fresh, Resumed };
  void take_state(AppState state, Start start);
  // Starts the journal at `path` for the orders of `broker`, with the orders the connection
  // brought; why it is off when it could not start or its file does not open yet (it keeps
  // trying) — the trader must not believe the orders are journalled when they are not. Failures
  // later on its thread go to `log`.
  std::optional<std::string> open_journal(const std::filesystem::path& path, const std::string& broker,
                                          const Log& log);
  // The header's journal mark ("JOURNAL OFF", "JOURNAL: 12 rows waiting") while the journal is
  // not writing every row; nothing otherwise.
  std::optional<std::string> journal_mark() const;
  // The journal's health changed since the last look.
  bool journal_changed();
  // Stops the journal, waiting for its writes when asked (at most `kJournalQuitWait`).
  void close_journal(JournalStop stop);
  // Forgets everything: state, orders, active symbol, quote times.
  void clear();

  // One event from the broker or a command: journalled when it carries orders, noticed for fills,
  // applied to the state and folded into the session's orders at once.
  void apply(BrokerEvent event);
  // Once a turn: the orders of another account leave; a state whose orders changed is folded.
  void settle();
  // The previous account's orders leave at once after a switch.
  void clear_orders();
  // The fill and rejection notices found since the last call, oldest first.
  std::vector<std::string> take_fills() { return std::exchange(fills_, {}); }

  AppState& state() { return state_; }
  const AppState& state() const { return state_; }
  const SessionOrders& orders() const { return orders_; }
  SessionOrders& orders_for_scene() {
    ++orders_generation_;
    return orders_;
  }
  std::uint64_t orders_generation() const { return orders_generation_; }

  const std::optional<std::string>& active_symbol() const { return active_symbol_; }
  void set_active_symbol(std::optional<std::string> symbol) { active_symbol_ = std::move(symbol); }
  // How long ago the active symbol's quote last changed, from `kQuoteAgeShown` on; nothing below.
  std::optional<std::chrono::seconds> quote_age() const;

 private:
  void fold_orders();
  void forget_orders_of_other_account();

  AppState state_;
  SessionOrders orders_;
  std::optional<OrderLogger> journal_;
  std::uint64_t journal_changes_seen_ = 0;
  // Fill notices found since the last take; orders first seen with an older change than
  // `fills_since_ms_` (the take-over) are earlier news and give none.
  std::vector<std::string> fills_;
  std::int64_t fills_since_ms_ = 0;
  std::uint64_t orders_generation_ = 0;
  std::optional<std::uint64_t> folded_state_generation_;
  std::optional<std::string> orders_account_;
  std::optional<std::string> active_symbol_;
  // When each symbol's quote last arrived.
  std::unordered_map<std::string, LinkHealth::Clock::time_point> quote_seen_;
};

}  // namespace ztx
