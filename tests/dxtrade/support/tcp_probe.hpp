// What the kernel knows of a loopback TCP connection this process holds both ends of: how much of
// what one end wrote is still waiting to go, and how much the other end's receive window lets
// through. For tests whose server stops reading, and so cannot tell that a client's writes are
// stuck. Linux only; test code only; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace ztx::test {

enum class TcpEnd : std::uint8_t {
  Client,  // the end connected from this process to the port
  Server,  // the end this process accepted on the port
};

struct TcpSendQueue {
  std::uint32_t unsent = 0;  // bytes written and not yet sent
  std::uint32_t window = 0;  // what the other end's receive window takes now, in bytes
};

// The send queue of `end` of the one connection on 127.0.0.1:`port`; nothing when there is none,
// or more than one.
std::optional<TcpSendQueue> send_queue(std::uint16_t port, TcpEnd end);

}  // namespace ztx::test
