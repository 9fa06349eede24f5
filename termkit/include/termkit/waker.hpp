// Waker: an eventfd that other threads signal to cut the main loop's input wait short
// (pass fd() as KeyReader::poll_key's wake descriptor). wake() is safe from any thread and
// async-signal-safe; the descriptor is closed when the Waker goes.
#pragma once

#include <utility>

#include "termkit/result.hpp"

namespace termkit {

class Waker {
 public:
  static Result<Waker> create();

  Waker(Waker&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Waker& operator=(Waker&& o) noexcept;
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker();

  int fd() const { return fd_; }
  // Makes fd() readable until drained.
  void wake() const noexcept;
  // Makes fd() unreadable again.
  void drain() const noexcept;

 private:
  explicit Waker(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace termkit
