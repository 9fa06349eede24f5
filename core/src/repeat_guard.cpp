#include "repeat_guard.hpp"

#include <iterator>

namespace ztx {

bool RepeatGuard::repeated(const std::string& what, Clock::time_point at,
                           std::chrono::milliseconds window) {
  // Presses older than the window decide nothing any more; dropping them keeps the map as small
  // as the handful of keys pressed within the last moment.
  for (auto it = last_press_.begin(); it != last_press_.end();) {
    it = at - it->second > window && it->first != what ? last_press_.erase(it) : std::next(it);
  }
  const auto [previous, first] = last_press_.try_emplace(what, at);
  if (first) return false;
  const bool repeat = window.count() > 0 && at - previous->second <= window;
  previous->second = at;
  return repeat;
}

}  // namespace ztx
