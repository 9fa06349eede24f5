// DxTradeTestServer: an HTTP + WebSocket server on 127.0.0.1 (plain or TLS) that plays a DXtrade
// web server for tests and benchmarks. It answers HTTP requests through a caller-supplied handler,
// plays a scripted sequence of pushes on each WebSocket it accepts, and records every request,
// every TCP connection and every close frame it receives. All members are safe to call from any
// thread; handlers run on the server's connection threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ztx::sim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::size_t connection = 0;  // 1-based number of the TCP connection it arrived on
  std::string method;
  std::string target;  // as sent: path, then "?" and the query when there is one
  std::string path;
  std::string query;
  HeaderList headers;  // in the order received, names as spelt by the client
  std::string body;

  // First header of that name (case-insensitive), absent when not sent.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

struct HttpReply {
  int status = 200;
  HeaderList headers;  // e.g. Set-Cookie (may repeat), Location, Content-Type
  std::string body;
  bool gzip = false;  // send the body gzip-encoded with Content-Encoding: gzip
  // When set, these bytes are written instead of a response and the connection is dropped:
  // an empty text hangs up without answering, a partial response cuts it off mid-way.
  std::optional<std::string> raw;
  bool close_connection = false;
  // Answer as usual, then drop the connection without a word, as a server whose keep-alive ran
  // out does while the client is idle.
  bool hang_up_after = false;
  // Never answer: hold the connection until the client gives up and closes it.
  bool never_answer = false;
  // Answer only after this long, as a server that is slow (or frozen for a while) does.
  std::chrono::milliseconds delay{0};

  // Status 101 on an upgrade request accepts the WebSocket.
  static HttpReply accept_websocket() { return HttpReply{.status = 101}; }
};

using HttpHandler = std::function<HttpReply(const RecordedRequest&)>;

// One step of what the server does on an accepted WebSocket, in order.
struct WsAction {
  enum class Kind {
    Text,         // send `data` as a text message
    Binary,       // send `data` as a binary message
    Ping,         // send a ping
    Pause,        // wait `pause` before the next step
    WaitForPush,  // hold the script until `release_script()` is called
    Close,        // send a close frame (normal closure) and stop
    CutMidFrame,  // send the start of a text frame announcing `data`, then drop the connection
    Hangup,       // drop the TCP connection without a close frame
    SplitText,    // send a text frame in two halves with `pause` between them
    PingFlood,    // send full-sized pings back to back, each once the last is out, until a write
                  // fails: a client answers each with a pong, so to a deaf server (see
                  // `deafen_websockets`) its sends end up stuck
  };
  Kind kind = Kind::Text;
  std::string data;
  std::chrono::milliseconds pause{0};

  static WsAction text(std::string frame) { return {Kind::Text, std::move(frame), {}}; }
  static WsAction binary(std::string bytes) { return {Kind::Binary, std::move(bytes), {}}; }
  static WsAction ping() { return {Kind::Ping, {}, {}}; }
  static WsAction wait(std::chrono::milliseconds d) { return {Kind::Pause, {}, d}; }
  static WsAction wait_for_push() { return {Kind::WaitForPush, {}, {}}; }
  static WsAction close() { return {Kind::Close, {}, {}}; }
  static WsAction cut_mid_frame(std::string frame) {
    return {Kind::CutMidFrame, std::move(frame), {}};
  }
  static WsAction hangup() { return {Kind::Hangup, {}, {}}; }
  static WsAction split_text(std::string frame, std::chrono::milliseconds gap) {
    return {Kind::SplitText, std::move(frame), gap};
  }
  static WsAction ping_flood() { return {Kind::PingFlood, {}, {}}; }
};
using WsScript = std::vector<WsAction>;

struct TlsFiles {
  std::filesystem::path certificate_chain;  // PEM
  std::filesystem::path private_key;        // PEM
};

class DxTradeTestServer {
 public:
  // Listens on 127.0.0.1 at `port` (0: a free one); with `tls`, every connection speaks TLS
  // first. A port in use fails with the system error (thrown by the constructor).
  explicit DxTradeTestServer(HttpHandler handler, std::optional<TlsFiles> tls = std::nullopt,
                             std::uint16_t port = 0);
  ~DxTradeTestServer();
  DxTradeTestServer(const DxTradeTestServer&) = delete;
  DxTradeTestServer& operator=(const DxTradeTestServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" or "https://localhost:PORT" (the test certificate names localhost).
  std::string base_url() const;

  // The n-th accepted WebSocket (0-based) plays scripts[n]; later ones play the last script.
  // After its script a socket stays open, sending whatever `push_text` hands it.
  void set_ws_scripts(std::vector<WsScript> scripts);
  // While on, a TLS server accepts TCP connections and never answers the TLS handshake: it
  // reads and drops what comes until the client gives up and closes.
  void stall_tls_handshakes(bool stall);
  // While on, a WebSocket accepted from then on never reads what its client sends: the client's
  // frames, a close frame too, stay unread and unanswered in the socket buffers. The server still
  // plays its script, and learns that the client went only from a reset (which a write to a
  // closed client brings).
  void deafen_websockets(bool deaf);
  // Drops every open connection, HTTP and WebSocket alike, without a close frame (the server
  // keeps listening).
  void drop_connections();
  // While on, every new connection is closed as soon as it is accepted.
  void refuse_connections(bool refuse);
  // Sends a text message on every open WebSocket.
  void push_text(const std::string& frame);
  // Lets scripts waiting at `wait_for_push` go on.
  void release_script();

  std::vector<RecordedRequest> requests() const;
  std::size_t connection_count() const;
  std::size_t websocket_count() const;
  std::size_t open_websockets() const;
  // Close codes of the close frames the clients sent (1005 for a close frame without a code).
  std::vector<int> close_codes() const;

  // Waits until `done()` holds (checked after every recorded change) or `limit` passes; returns
  // whether it holds. The limit only keeps a broken test from hanging.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ztx::sim
