/*
 * Wakes a waiting loop through an eventfd, which becomes readable once wake has added to its
 * counter. drain reads the counter back to zero, so several wakes before one drain count as one.
 */
#include "termkit/waker.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace termkit {

Result<Waker> Waker::create() {
  // Non-blocking, so drain returns at once when no wake is pending.
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return fail(std::string("cannot create the wake descriptor: ") + std::strerror(errno));
  return Waker(fd);
}

Waker& Waker::operator=(Waker&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // Leaves -1 in the source, which keeps its destructor from closing the descriptor now owned
    // here.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}

void Waker::wake() const noexcept {
  const uint64_t one = 1;
  // Fails only when the counter is saturated, which still leaves it readable.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void Waker::drain() const noexcept {
  uint64_t value = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
}

}  // namespace termkit
