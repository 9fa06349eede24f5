// `Link`: the connection to the broker as something that comes and goes — the attempt on a thread
// of its own and its one result, the connection's health once made (stale when the broker has been
// silent past its bound), and after a loss the reconnecting with its backoff, until a refused
// login, the live-account guard, `d` or quitting ends it. It decides and words; the session acts
// (takes the broker over, lets it go). Owned by the session; event loop's thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "broker.hpp"
#include "channel.hpp"
#include "config.hpp"
#include "link_health.hpp"

namespace ztx {

// Makes one connection attempt on the connection thread with its own copy of the configuration,
// ending early when its stop is requested. The program gives `connect_broker` (brokers/); tests
// give their own.
using Connector = std::function<ConnectResult(const Config&, std::stop_token)>;

class Link {
 public:
  struct Options {
    // Called from the attempt's thread once its result is queued; may be empty.
    std::function<void()> wake;
    std::function<void(std::string)> log;
    // How long without data before the connection counts as stale; zero: the broker's own bound.
    std::chrono::milliseconds stale_after{0};
    // The reconnect pauses are 1, 2, 4, 8, 16, 30… of these.
    std::chrono::milliseconds reconnect_unit{1000};
    // Makes each connection attempt; empty: every attempt fails at once (a session that only
    // takes over handles given to it).
    Connector connector;
  };

  explicit Link(Options options) : options_(std::move(options)) {}
  ~Link() { stop_attempt(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Starts an attempt with a copy of `config`, kept for reconnecting when
  // `broker.auto_reconnect` says so.
  void connect(const Config& config);
  // Waits for the attempt whose result arrives on `attempt`.
  void await(Receiver<ConnectResult> attempt);
  // Stops the attempt in progress, if any, and joins its thread; its result is dropped.
  void stop_attempt();
  // Forgets the configuration and the health: nothing reconnects any more.
  void end();
  // Forgets the health only (the broker was let go; a configuration kept reconnects later).
  void clear_health() { health_ = LinkHealth{}; }
  // A finished attempt: its result, or none when its thread ended without sending one.
  struct Finished {
    std::optional<ConnectResult> result;
  };
  std::optional<Finished> take_result();
  bool connecting() const { return connect_rx_.has_value(); }
  // Whether a lost connection is being re-made by the link, not by the trader.
  bool reconnecting() const { return health_.state == LinkState::Reconnecting; }

  // The broker the link is with: its word on the status line ("TWS connection lost: …") and its
  // stale bound, the handle's own answers, kept when it goes so they hold after a loss and while
  // reconnecting.
  void set_broker(const BrokerHandle& handle);
  std::string broker_word() const { return broker_word_; }

  // The connection is up: fresh data now.
  void connected();
  // Data arrived: the connection is fresh again; the status when it was stale.
  std::optional<std::string> note_data();
  // The broker's own report that its data stopped; the status when that changes the health.
  std::optional<std::string> note_stale(const std::string& reason);
  // The connection was lost (the broker already let go): reconnecting after the first pause, or
  // disconnected when the configuration does not reconnect. `account`: the account in use, which
  // the reconnect comes back to. The status.
  std::string lost(const std::string& reason, std::optional<std::string> account);
  // A reconnect attempt failed. The status, and whether the session must end (the live-account
  // guard refused, as at connect).
  struct Failure {
    std::string status;
    bool end_session = false;
  };
  Failure attempt_failed(const Error& error);
  // Once a turn: the stale bound checked while `has_broker`, the next attempt started when its
  // pause is over, and whether the clock moved something on screen (the data's age, the
  // countdown). The status when the connection turned stale.
  struct Tick {
    bool changed = false;
    std::optional<std::string> status;
  };
  Tick tick(bool has_broker);
  // While reconnecting, starts the next attempt now rather than after its pause.
  void reconnect_now();

  const LinkHealth& health() const { return health_; }
  // Stale or being re-made: the data on screen may be old.
  bool orders_off() const {
    return health_.state == LinkState::Stale || health_.state == LinkState::Reconnecting;
  }

 private:
  void start_attempt();
  std::chrono::milliseconds stale_bound() const;

  Options options_;
  // The configuration of the last `connect`, for reconnecting; empty for a session taken over
  // directly and after `end`.
  std::optional<Config> config_;
  std::string broker_word_{BrokerHandle::kDefaultLinkWord};
  std::chrono::milliseconds broker_stale_after_{BrokerHandle::kDefaultStaleAfter};
  LinkHealth health_;
  // The data age last drawn, so the screen is redrawn once a second while it grows.
  long long shown_second_ = -1;
  std::optional<Receiver<ConnectResult>> connect_rx_;
  // The connection attempt's thread; stopped and joined when the session lets go of the broker.
  std::jthread attempt_;
};

}  // namespace ztx
