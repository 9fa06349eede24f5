// `RepeatGuard`: tells a deliberate key press from the repeats of a held key or an impatient
// double press, so one press sends one order. Every press of an order-placing key is recorded as
// it arrives — also the presses dropped while a request was in flight — and a press of the same
// thing within the window of its previous press is a repeat. A plain value owned by the UI;
// not thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

namespace ztx {

class RepeatGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // Records a press of `what` (a hotkey's chord, "x", the contents of the order form) at `at` and
  // says whether it came within `window` of the previous press of the same thing. A window of
  // 0 never finds a repeat.
  bool repeated(const std::string& what, Clock::time_point at, std::chrono::milliseconds window);

 private:
  std::unordered_map<std::string, Clock::time_point> last_press_;
};

}  // namespace ztx
