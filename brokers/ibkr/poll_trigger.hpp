// `PollTrigger`: lets the order stream thread cut the position poll's pause short when an order
// of the account fills, so the positions follow a fill within moments rather than at the next
// ten-second poll. Shared by those two threads of one streamer; safe to call from several threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ztx::ibkr {

class PollTrigger {
 public:
  // Something changed the positions: the poll's next wait ends at once.
  void pull() {
    {
      std::lock_guard lock(mutex_);
      pulled_ = true;
    }
    pulled_changed_.notify_all();
  }

  // Waits at most `bound` for a pull; true, and the pull taken, when one came (or had come
  // since the last wait: a fill during a poll is not lost, the next wait returns at once).
  bool wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    if (!pulled_changed_.wait_for(lock, bound, [&] { return pulled_; })) return false;
    pulled_ = false;
    return true;
  }

 private:
  std::mutex mutex_;  // guards pulled_
  std::condition_variable pulled_changed_;
  bool pulled_ = false;
};

}  // namespace ztx::ibkr
