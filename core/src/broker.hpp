// The broker interface every connector implements: `BrokerHandle` for request/response calls,
// `BrokerStreamer` to start the push side, the `BrokerEvent`s that the push side reports, and the
// `BrokerSession` a successful connect returns. Called by the session's command worker (the
// handle) and its connection thread (connect). Handles are shared (std::shared_ptr) and every
// operation must be safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "channel.hpp"
#include "event.hpp"
#include "error.hpp"
#include "order_request.hpp"
#include "state.hpp"
#include "records.hpp"

namespace ztx {

// What every operation promises:
// - It blocks its caller (the session's command worker, never the screen's loop) on the network,
//   for as long as the bound stated per operation below; the connectors' own time-outs make
//   every bound finite. `disconnect` from another thread ends a wait in progress at once.
// - A failure with `outcome_unknown` set means the request left and no whole answer came back:
//   the broker may have acted on it. The caller must not send it again; it reports the outcome as
//   unknown and refreshes (positions, orders) to learn what happened. Any other failure means
//   the request never reached the broker, or the broker answered that it did not act.
// - After `disconnect` nothing touches the network: what needs it fails at once.
//
// Bounds, DXtrade: its requests go one at a time over one HTTPS connection, so a call first
// waits for the request in progress; then connecting takes at most 30 s (name look-up, TCP, TLS)
// and each answer may keep silent for at most 60 s at a time (an order's `send_by`, when given,
// bounds its whole exchange). Bounds, IBKR: connecting is done at `connect`; a contract look-up
// or fetch waits at most 20 s, an order's acknowledgement 3 s and a cancel's confirmation 5 s
// (ibkr::Timing; tests shorten them).
class BrokerHandle {
 public:
  virtual ~BrokerHandle() = default;

  // Sends one order and returns a confirmation text for the status line. Nothing is sent once
  // `send_by` has passed (`not_sent`). DXtrade: a pre-check request (its failure only logged),
  // then the order's request. IBKR: the contract look-up (≤ 20 s), then the wait for TWS's first
  // word on the order (≤ 3 s); without that word the outcome is unknown.
  virtual Result<std::string> place_order(const OrderRequest& order) = 0;
  // Asks to cancel one working order. DXtrade: one request. IBKR: waits ≤ 5 s for the
  // cancellation to be confirmed; unconfirmed, the outcome is unknown.
  virtual Result<std::string> cancel_order(const std::string& account_id,
                                           const std::string& order_id) = 0;
  // Closes one position with an opposite order for its whole quantity. DXtrade: one request.
  // IBKR: a positions fetch (≤ 20 s), the contract look-up (≤ 20 s), then as `place_order`.
  virtual Result<std::string> close_position(const std::string& position_code,
                                             const std::string& symbol) = 0;
  // Symbols matching `query`; one request (DXtrade) or one search of ≤ 20 s (IBKR).
  virtual Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) = 0;
  // One instrument's details; one request (DXtrade) or one contract look-up of ≤ 20 s (IBKR).
  virtual Result<Instrument> get_instrument_info(const std::string& symbol) = 0;
  // Makes `account_id` the account later operations act on; the push side reports the switch.
  // DXtrade: one request. IBKR: no network (the account must be one the login manages).
  virtual Result<void> switch_account(const std::string& account_id) = 0;
  // Makes `symbols` the whole set whose quotes are followed: symbols not followed yet are
  // subscribed, those followed and not listed are let go; quotes then arrive by push. Returns the
  // newly listed symbols the broker answered it does not know (they cost nothing more).
  // DXtrade: nothing when the set is unchanged; else one subscription request naming the added
  // and the removed symbols (with the instruments request for the added ones; failures only
  // logged) and one instrument look-up per symbol the first time it is added. IBKR: no network here — its quote feed
  // thread opens one market-data request per added symbol and cancels those removed, and reports
  // an unknown symbol or TWS's ticker limit as an `event::NoQuotes`.
  virtual Result<std::vector<std::string>> subscribe_quotes(
      const std::vector<std::string>& /*symbols*/) {
    return std::vector<std::string>{};
  }
  // The day's one-minute bars of `symbol`, where the broker serves them; a refusal comes back as
  // the event's state (pacing or another reason, in the broker's words), and the error only when
  // the request could not be made. DXtrade: nothing (its charts begin with the session), no
  // network. IBKR: the contract look-up (≤ 20 s), then one historical-data request ("1 D" of
  // "1 min" bars) and its answer or refusal (≤ 10 s) — TWS paces these requests, so the caller
  // asks once per symbol, when its chart is first shown. Called from the session's history
  // worker, beside the other operations.
  virtual Result<event::PriceHistory> price_history(const std::string& symbol) {
    return event::PriceHistory{.symbol = symbol};
  }
  // Fetch afresh, where `fetches_positions` / `fetches_orders` say so (IBKR, ≤ 20 s each);
  // otherwise an empty list at once, which must not replace what the push side gave.
  virtual Result<std::vector<Position>> get_positions() { return std::vector<Position>{}; }
  virtual Result<std::vector<Order>> get_orders() { return std::vector<Order>{}; }
  // The connector's own name ("dxtrade", "ibkr"); no network.
  virtual std::string broker_name() const = 0;
  // Asks for the orders of a time span to come by push. DXtrade: one request. IBKR: nothing (its
  // `get_orders` fetch already holds them).
  virtual Result<void> request_order_history(std::int64_t /*from_ms*/, std::int64_t /*to_ms*/) {
    return {};
  }
  // Ends the request in progress at once and refuses every later one; returns without waiting
  // for the network. Safe to call more than once and from any thread (the later calls do
  // nothing).
  virtual void disconnect() {}

  // Whether `get_positions` / `get_orders` really fetch from the broker. A connector whose data
  // only arrives by push keeps the defaults, and a refresh must then leave the shown data alone.
  virtual bool fetches_positions() const { return false; }
  virtual bool fetches_orders() const { return false; }

  // How the status line names the link ("TWS connection lost: …", "DXtrade data is flowing
  // again"). No network; constant for a handle.
  virtual std::string_view link_word() const { return kDefaultLinkWord; }
  // How long without any data before the link counts as stale: twice the rhythm the broker keeps
  // when all is well (DXtrade's 60 s push heartbeat; IBKR's position poll every 10 s, with room
  // for a slow answer). No network; constant for a handle.
  virtual std::chrono::milliseconds stale_after() const { return kDefaultStaleAfter; }

  static constexpr std::string_view kDefaultLinkWord = "Broker";
  static constexpr std::chrono::milliseconds kDefaultStaleAfter{120'000};
};

using BrokerEvent = event::BrokerEvent;
using EventSender = Sender<BrokerEvent>;
using EventReceiver = Receiver<BrokerEvent>;

class BrokerStreamer {
 public:
  virtual ~BrokerStreamer() = default;
  // Starts the push thread(s) and returns the receiving end of the event queue. Call once. The
  // streamer owns its threads: destroying it stops them (a connector whose threads cannot be
  // interrupted lets them end at their next wake-up) and waits for those it can. Fails with
  // `Error::Kind::Io` when no thread can be started.
  virtual Result<EventReceiver> start() = 0;
};

struct BrokerSession {
  std::shared_ptr<BrokerHandle> handle;
  std::unique_ptr<BrokerStreamer> streamer;
  AppState state;
};

// What a connection attempt hands back: a session to take over, or why there is none.
using ConnectResult = Result<BrokerSession>;

}  // namespace ztx
