// `SessionScene`: a session's picture built by hand, for tests and benchmarks — the state and the
// session's orders edited in place, the active symbol set without subscribing anything. The
// program never includes it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "session.hpp"

namespace ztx {

struct SessionScene {
  static AppState& state(Session& session) { return session.ledger_.state(); }
  static SessionOrders& orders(Session& session) { return session.ledger_.orders_for_scene(); }
  static void active_symbol(Session& session, std::optional<std::string> symbol) {
    session.ledger_.set_active_symbol(std::move(symbol));
  }
  // The clock key presses are timed by, for the repeat guard.
  static void press_clock(Session& session,
                          std::function<RepeatGuard::Clock::time_point()> clock) {
    session.press_clock_ = std::move(clock);
  }
};

}  // namespace ztx
