// The simulator's source of time. The broker reads it to stamp orders and to know which market
// ticks are due; the program uses the system clock, tests a manual one they step.
// Both clocks are safe to read from several threads; ManualClock may be stepped from any thread.
#pragma once

#include <atomic>
#include <chrono>

#include "records.hpp"

namespace ztx::sim {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual EpochMs now_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  EpochMs now_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(EpochMs start) : now_(start) {}
  EpochMs now_ms() const override { return now_.load(); }
  void set(EpochMs t) { now_.store(t); }
  void advance(EpochMs ms) { now_.fetch_add(ms); }

 private:
  std::atomic<EpochMs> now_;
};

}  // namespace ztx::sim
