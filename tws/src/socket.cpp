/*
 * Provides a TCP client socket whose waits are bounded by time and whose failures come back as
 * Error values. Connecting resolves the host, then tries the addresses in turn under one shared
 * deadline until one accepts. Sending and reading wait in poll, so a silent peer cannot hold a
 * bounded call. A Socket owns its descriptor, and -1 marks one that is empty or moved from, which
 * sending and reading report as not connected.
 */
#include "tws/socket.hpp"

#include "tws/name_lookup.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tws {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left becomes 1 rather than an early 0. A passed deadline gives 0, because a
// negative value would make poll wait without limit.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

Result<void> wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  while (true) {
    int n = ::poll(&p, 1, timeout_ms);
    // Ready also covers an error or hang-up on the descriptor; the caller's next socket call
    // brings that to light.
    if (n > 0) return {};
    if (n == 0) return fail(Error::timed_out("timed out"));
    if (errno != EINTR) return fail(Error::connect(describe_errno(errno)));
  }
}

// A connect in progress cannot be woken by another thread, so it is watched in short slices
// with a look at `stop` between them. A stop is `Stopped`.
Result<void> wait_connected(int fd, Clock::time_point deadline, const std::stop_token& stop) {
  constexpr int kSliceMs = 50;
  while (true) {
    if (stop.stop_requested()) return fail(Error::stopped());
    const int left = remaining_ms(deadline);
    auto waited = wait_for(fd, POLLOUT, std::min(left, kSliceMs));
    // A timed-out slice is final just when it covered all the time left. With 120 ms to go the
    // waits are 50, 50 and 20 ms, and the third timeout is returned.
    if (waited || waited.error().kind != Error::Kind::TimedOut || left <= kSliceMs) return waited;
  }
}

// "30 s", or "250 ms" for a bound that is not whole seconds.
std::string describe_duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

// Three frequent errors have fixed wording that does not depend on the C library; the number is
// appended in every case.
std::string describe_errno(int err) {
  std::string text;
  switch (err) {
    case ECONNRESET: text = "connection reset by peer"; break;
    case ECONNREFUSED: text = "Connection refused"; break;
    case EPIPE: text = "broken pipe"; break;
    default: text = std::strerror(err); break;
  }
  return text + " (os error " + std::to_string(err) + ")";
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    // Without this both objects would close the same descriptor, which might by then belong to
    // something else.
    other.fd_ = -1;
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Socket> Socket::connect(const std::string& host, int port,
                               std::chrono::milliseconds timeout, std::stop_token stop) {
  auto deadline = Clock::now() + timeout;
  auto found = lookup_host(host, std::to_string(port), deadline, stop);
  if (!found) {
    // A slow look-up is reported as a failed connect, like a slow handshake below; a stop keeps
    // its own kind.
    if (found.error().kind == Error::Kind::TimedOut) return fail(Error::connect(found.error().message));
    return fail(found.error());
  }
  Error last = Error::connect("no address for " + host);
  for (const Address& address : *found) {
    const Address* ai = &address;
    // Owned by this loop pass, so each `continue` below closes the descriptor before the next
    // address is tried.
    Socket sock(::socket(ai->family, ai->socktype | SOCK_CLOEXEC, ai->protocol));
    if (!sock.valid()) {
      last = Error::connect(describe_errno(errno));
      continue;
    }
    // Non-blocking mode makes connect return at once, so the wait can watch the deadline and
    // `stop`. The saved flags are put back on success, since unbounded reads rely on recv
    // blocking.
    int flags = ::fcntl(sock.fd_, F_GETFL, 0);
    ::fcntl(sock.fd_, F_SETFL, flags | O_NONBLOCK);
    if (::connect(sock.fd_, reinterpret_cast<const sockaddr*>(&ai->storage), ai->length) != 0) {
      if (errno != EINPROGRESS) {
        last = Error::connect(describe_errno(errno));
        continue;
      }
      auto waited = wait_connected(sock.fd_, deadline, stop);
      if (!waited && waited.error().kind == Error::Kind::Stopped) return fail(waited.error());
      if (!waited) {
        last = waited.error().kind == Error::Kind::TimedOut
                   ? Error::connect("connection timed out")
                   : waited.error();
        continue;
      }
      // Writable means that the attempt has ended, not that it succeeded; SO_ERROR holds the
      // outcome.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(sock.fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last = Error::connect(describe_errno(err));
        continue;
      }
    }
    ::fcntl(sock.fd_, F_SETFL, flags);
    // Small requests go out at once instead of being held back to be merged with later ones.
    int one = 1;
    ::setsockopt(sock.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return sock;
  }
  return fail(last);
}

// After an error part of `bytes` may already be sent, so a new message on the same connection
// would start in the middle of the old one.
Result<void> Socket::send_all(std::string_view bytes, std::chrono::milliseconds timeout) const {
  if (fd_ < 0) return fail(Error::not_connected());
  const auto deadline = Clock::now() + timeout;
  const auto timed_out = [&] {
    return fail(Error::timed_out("send timed out after " + describe_duration(timeout)));
  };
  while (!bytes.empty()) {
    // Never blocks in send itself: a full send buffer is waited out in poll, against the deadline.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Just a full send buffer is worth waiting for. Other errors count as a lost connection,
      // including EPIPE, which MSG_NOSIGNAL gives in place of a signal.
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(Error::not_connected());
      auto waited = wait_for(fd_, POLLOUT, remaining_ms(deadline));
      if (!waited && waited.error().kind == Error::Kind::TimedOut) return timed_out();
      if (!waited) return fail(Error::not_connected());
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    // A peer that takes a trickle at a time is bound by the same deadline.
    if (!bytes.empty() && Clock::now() >= deadline) return timed_out();
  }
  return {};
}

// A result of 0 for a non-empty buffer means the peer has closed its side. A negative timeout
// skips poll and blocks in recv.
Result<std::size_t> Socket::read_some(char* buffer, std::size_t size,
                                      std::chrono::milliseconds timeout) const {
  if (fd_ < 0) return fail(Error::not_connected());
  if (timeout.count() >= 0) {
    auto waited = wait_for(fd_, POLLIN, static_cast<int>(timeout.count()));
    if (!waited) return fail(waited.error());
  }
  while (true) {
    ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return fail(Error::connect(describe_errno(errno)));
  }
}

Result<void> Socket::read_exact(char* buffer, std::size_t size,
                                Clock::time_point deadline) const {
  std::size_t done = 0;
  while (done < size) {
    // The time left is worked out anew for each piece, so many small pieces cannot stretch the
    // deadline.
    auto n = read_some(buffer + done, size - done, std::chrono::milliseconds(remaining_ms(deadline)));
    if (!n) return fail(n.error());
    if (*n == 0) return fail(Error::connect("failed to fill whole buffer"));
    done += *n;
  }
  return {};
}

// Wakes a thread blocked in recv on this socket. The descriptor stays open until the destructor,
// so its number cannot be reused under that thread.
void Socket::shutdown() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace tws
