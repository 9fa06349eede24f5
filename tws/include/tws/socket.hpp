// RAII TCP socket for the client: connect with a time-out, send everything within a time-out,
// read what is there.
// Error texts name the cause the way callers test for it: "Connection refused",
// "connection reset by peer", "failed to fill whole buffer" (end of stream inside a read that
// needed more bytes). One reader and one writer thread may use it at once; `shutdown` may be
// called from any thread to wake a blocked reader.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "tws/error.hpp"

namespace tws {

// Longest wait for the peer to take a whole message.
inline constexpr std::chrono::milliseconds kSendTimeout = std::chrono::seconds(30);

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  ~Socket();

  // Resolves the host and connects, giving up after `timeout` or soon after `stop` is requested
  // (`Stopped`), the name look-up included.
  static Result<Socket> connect(const std::string& host, int port,
                                std::chrono::milliseconds timeout, std::stop_token stop = {});

  // Writes all of `bytes` within `timeout`; a peer that stops reading ends it with `TimedOut`
  // "send timed out after 30 s" rather than holding the caller (and its send lock) for ever. A
  // broken connection is `NotConnected`.
  Result<void> send_all(std::string_view bytes,
                        std::chrono::milliseconds timeout = kSendTimeout) const;
  // Reads at least one byte; 0 means the peer closed the connection. `timeout` < 0 waits forever.
  Result<std::size_t> read_some(char* buffer, std::size_t size,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
      const;
  // Reads exactly `size` bytes before the deadline; end of stream is "failed to fill whole buffer".
  Result<void> read_exact(char* buffer, std::size_t size,
                          std::chrono::steady_clock::time_point deadline) const;
  // Ends both directions; a blocked read returns end of stream.
  void shutdown() const;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// "(os error N)" texts with lower-case reset wording; refused stays "Connection refused".
std::string describe_errno(int err);

}  // namespace tws
