/*
 * Turns connection state and time spans into retry pauses, status labels and whole seconds.
 */
#include "link_health.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace ztx {

std::chrono::milliseconds reconnect_delay(int attempt, std::chrono::milliseconds unit) {
  static constexpr int kSteps[] = {1, 2, 4, 8, 16, 30};
  // Attempt 9 clamps to 6, index 5, so 30 units; zero or negative attempts get the first step.
  const int index = std::clamp(attempt, 1, static_cast<int>(std::size(kSteps))) - 1;
  return unit * kSteps[index];
}

std::string link_label(const LinkHealth& health) {
  switch (health.state) {
    case LinkState::Connected:
      return "CONNECTED";
    case LinkState::Stale:
      return "STALE";
    case LinkState::Reconnecting:
      return fmt::format("RECONNECTING ({})", health.attempt);
    case LinkState::Disconnected:
      break;
  }
  return "DISCONNECTED";
}

long long seconds_of(std::chrono::steady_clock::duration span) {
  // A span that has already run out gives 0, not a negative count.
  if (span <= std::chrono::steady_clock::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::seconds>(span).count();
}

}  // namespace ztx
