// The broker connection's health as the trader sees it: connected, stale (no fresh data for longer
// than the broker's rhythm allows), reconnecting (which attempt, when the next starts) or
// disconnected, with the reason; and the pause before each reconnect attempt. Plain values and
// pure functions; owned by the session, read by the screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ztx {

enum class LinkState : std::uint8_t { Connected, Stale, Reconnecting, Disconnected };

struct LinkHealth {
  using Clock = std::chrono::steady_clock;
  LinkState state = LinkState::Disconnected;
  // Reconnecting: the attempt under way, or the next one while waiting for `retry_at`.
  int attempt = 0;
  // Why it is not Connected ("connection reset", "no data for 130 s").
  std::string reason;
  Clock::time_point retry_at{};
  // When the broker last sent something that shows the connection works.
  Clock::time_point last_data{};
};

// The pause before reconnect attempt `attempt` (1 for the first) in `unit`s: 1, 2, 4, 8, 16, then
// 30 for every later one.
std::chrono::milliseconds reconnect_delay(int attempt, std::chrono::milliseconds unit);

// "CONNECTED", "STALE", "RECONNECTING (3)", "DISCONNECTED".
std::string link_label(const LinkHealth& health);

// Whole seconds in `span`, for "12 s old" and "reconnecting in 4 s" (rounded up, so a wait
// never reads 0 s before it is over).
long long seconds_of(std::chrono::steady_clock::duration span);

}  // namespace ztx
