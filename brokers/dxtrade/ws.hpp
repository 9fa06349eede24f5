// The DXtrade push channel: the Atmosphere WebSocket's URL and upgrade request, the transport
// (`WebSocket`, Boost.Beast behind a plain interface in ws.cpp), and the handshake that reads the
// first pushes into an `AppState` for connect. Called on the connection thread (handshake) and
// then by the stream thread, which owns the socket alone; a `WebSocket` is never shared.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "dxtrade/push.hpp"
#include "dxtrade/url.hpp"
#include "error.hpp"
#include "state.hpp"

namespace ztx::dxtrade::ws {

using std::chrono::milliseconds;

// Longest wait for each step of opening the channel (the TCP connect, the TLS handshake, the
// upgrade): a server that accepts and then falls silent must not hold the connection thread.
inline constexpr milliseconds kOpenStepTimeout = std::chrono::seconds(30);
// Largest message the channel takes; a bigger one ends the channel with an error rather than
// growing the read buffer without bound.
inline constexpr std::size_t kMessageMax = 16 * 1024 * 1024;

// The push channel's phase lengths and read time-outs. Fixed in the program; tests shorten them.
struct Timing {
  milliseconds first_phase{12'000};             // waiting for the accounts message
  milliseconds second_phase{3'000};             // further pushes after the accounts message
  milliseconds handshake_read_timeout{15'000};  // one read during the handshake
  milliseconds stream_read_timeout{5'000};      // one read of the stream thread: a Heartbeat each
  milliseconds close_grace{1'000};              // how long a close may take before the socket drops
  milliseconds open_step{kOpenStepTimeout};     // each of connect, TLS handshake and upgrade
};

// "ws(s)://…/client/connector?X-Atmosphere-tracking-id=0&…" for the session's base URL.
std::string channel_url(std::string_view base);

struct UpgradeRequest {
  std::string url;  // the channel URL
  std::string host;
  std::string cookie;
  std::string origin;
};

// Fails with `WebSocket` "Failed to build WS request: {}" when a value cannot be sent in a header.
Result<UpgradeRequest> build_upgrade_request(std::string_view base, std::string_view cookie);

class WebSocket {
 public:
  struct Message {
    enum class Kind {
      Text,      // `text` holds the message
      Other,     // a binary message
      TimedOut,  // nothing arrived within the read time-out; the stream is unharmed
      Closed,    // a close frame or a read error (`error` says which); nothing more will come
    };
    Kind kind = Kind::Closed;
    std::string text;
    std::string error;
  };

  class Transport;
  explicit WebSocket(std::unique_ptr<Transport> transport);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Reads one message, waiting at most the read time-out. After a time-out the same read goes
  // on at the next call, so no bytes are lost.
  Message read();
  void set_read_timeout(milliseconds timeout) { read_timeout_ = timeout; }
  // Sends a close frame without a code and drops the connection without waiting for the reply
  // beyond `grace`. Failures are ignored.
  void close(milliseconds grace);
  // Ends a `read` in progress on another thread at once (as a read error); later reads report
  // the connection closed. May be called from another thread.
  void interrupt();
  // Ends a `read` in progress on another thread at once, reporting the channel closed, without
  // touching the connection: the reading thread then closes it properly with `close`. May be
  // called from another thread.
  void ask_to_close();

 private:
  std::unique_ptr<Transport> transport_;
  milliseconds read_timeout_{15'000};
};

// Connects and upgrades, following redirects (at most three) only within `home`; each step of
// each hop gives up after `step_timeout` ("TLS handshake timed out after 30 s"). Errors are
// `WebSocket` with the transport's text.
// A stop requested from another thread ends the step in progress at once, the name look-up
// included.
Result<std::unique_ptr<WebSocket>> open(const UpgradeRequest& request, const Origin& home,
                                        milliseconds step_timeout = kOpenStepTimeout,
                                        std::stop_token stop = {});

inline void set_read_timeout(WebSocket& socket, milliseconds timeout) {
  socket.set_read_timeout(timeout);
}

struct HandshakeResult {
  std::unique_ptr<WebSocket> socket;
  AppState state;
  std::string tracking_id;  // empty when none arrived
};

// Opens the channel and reads the first pushes: until the accounts message (at most
// `first_phase`), then for `second_phase` more. Fails only when the upgrade fails.
// A stop requested from another thread ends it early with the connection closed.
Result<HandshakeResult> handshake(std::string_view base, std::string_view cookie,
                                  const Timing& timing = {}, std::stop_token stop = {});

// Turns one message into events and applies them to the state, in order. An order report keeps
// the orders read earlier that it does not mention: the program only takes the list over once.
void apply_message(AppState& state, DxTradeMessage message);

}  // namespace ztx::dxtrade::ws
