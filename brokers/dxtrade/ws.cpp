// The push channel's transport: Boost.Beast WebSocket over TCP or TLS, one stream type for both
// (AnyStream: the WebSocket code is compiled once; expensive to compile all the same, so kept
// apart, like the HTTPS client's http_connection.cpp). Reads keep one async_read pending
// and drive it with run_one_until, so a read time-out hands control back without touching the
// stream: the next read simply goes on waiting for the same message.
#include "dxtrade/ws.hpp"

#include "dxtrade/lookup.hpp"
#include "dxtrade/tls.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <variant>

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "any_stream.hpp"

namespace ztx::dxtrade::ws {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int MAX_REDIRECTS = 3;

class WebSocket::Transport {
 public:
  virtual ~Transport() = default;
  virtual Message read(milliseconds timeout) = 0;
  virtual void close(milliseconds grace) = 0;
  virtual void interrupt() = 0;
  virtual void ask_to_close() = 0;
};

WebSocket::WebSocket(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}
WebSocket::~WebSocket() = default;
WebSocket::Message WebSocket::read() { return transport_->read(read_timeout_); }
void WebSocket::close(milliseconds grace) { transport_->close(grace); }
void WebSocket::interrupt() { transport_->interrupt(); }
void WebSocket::ask_to_close() { transport_->ask_to_close(); }

namespace {

using transport::AnyStream;
using Ws = websocket::stream<AnyStream>;

class BeastTransport : public WebSocket::Transport {
 public:
  BeastTransport(std::unique_ptr<net::io_context> ioc, std::shared_ptr<ssl::context> tls,
                 std::unique_ptr<Ws> ws)
      : ioc_(std::move(ioc)),
        tls_(std::move(tls)),
        ws_(std::move(ws)),
        native_fd_(ws_->next_layer().tcp().socket().native_handle()) {}

  ~BeastTransport() override { close_socket(); }

  WebSocket::Message read(milliseconds timeout) override {
    using Kind = WebSocket::Message::Kind;
    if (ended_) return {Kind::Closed, {}, ended_reason_};
    if (!pending_) {
      pending_ = true;
      result_.reset();
      ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) { result_ = ec; });
    }
    if (!run_until([this] { return result_.has_value(); }, Clock::now() + timeout,
                   Stoppable::Yes)) {
      // Asked to close: the caller closes the channel properly (the read stays pending, which a
      // close frame may overtake).
      if (close_asked_.load()) return {Kind::Closed, {}, "closing"};
      return {Kind::TimedOut, {}, {}};
    }
    pending_ = false;
    beast::error_code ec = *result_;
    if (ec) {
      ended_ = true;
      ended_reason_ = ec == websocket::error::closed ? "closed by the server" : ec.message();
      return {Kind::Closed, {}, ended_reason_};
    }
    WebSocket::Message message{ws_->got_text() ? Kind::Text : Kind::Other,
                               beast::buffers_to_string(buffer_.data()), {}};
    buffer_.consume(buffer_.size());
    return message;
  }

  void close(milliseconds grace) override {
    if (!ended_) {
      ended_ = true;
      ended_reason_ = "closed";
      bool done = false;
      ws_->async_close(websocket::close_code::none, [&done](beast::error_code) { done = true; });
      run_until([&done] { return done; }, Clock::now() + grace);
    }
    close_socket();
  }

  // Wakes the read in progress; a stopped context is safe to stop from another thread.
  void ask_to_close() override {
    close_asked_.store(true);
    ioc_->stop();
  }

  // Shutting the descriptor down (not closing it: the reading thread still owns it) makes the
  // read in progress end at once with an error; a shutdown(2) from another thread is safe.
  void interrupt() override {
    std::lock_guard lock(fd_mutex_);
    if (native_fd_ >= 0) ::shutdown(native_fd_, SHUT_RDWR);
  }

 private:
  void close_socket() {
    std::lock_guard lock(fd_mutex_);
    native_fd_ = -1;
    beast::error_code ec;
    ws_->next_layer().tcp().socket().close(ec);
  }

  enum class Stoppable : bool { No, Yes };

  // Runs handlers until `finished()` holds or the deadline passes; false on the deadline, and
  // for a stoppable wait also once `ask_to_close` was called. The flag is read after each
  // restart: an `ask_to_close` either sets it before, or stops the context after, the check.
  template <class F>
  bool run_until(F finished, Clock::time_point deadline, Stoppable stoppable = Stoppable::No) {
    while (!finished()) {
      if (ioc_->stopped()) ioc_->restart();
      if (stoppable == Stoppable::Yes && close_asked_.load()) return finished();
      if (ioc_->run_one_until(deadline) == 0 && Clock::now() >= deadline) return finished();
    }
    return true;
  }

  // Destroyed last: pending handlers refer to the stream and die with the context.
  std::unique_ptr<net::io_context> ioc_;
  std::shared_ptr<ssl::context> tls_;
  std::unique_ptr<Ws> ws_;
  // The descriptor `interrupt` shuts down, -1 once closed so that a number the system has given
  // to another file is never touched.
  std::mutex fd_mutex_;  // guards native_fd_ and the closing of the socket
  int native_fd_ = -1;
  beast::flat_buffer buffer_;
  bool pending_ = false;
  std::optional<beast::error_code> result_;
  bool ended_ = false;
  std::string ended_reason_;
  std::atomic<bool> close_asked_{false};  // set from another thread by ask_to_close
};

struct Redirect {
  std::string location;
};
using Hop = std::variant<std::unique_ptr<WebSocket::Transport>, Redirect, Error>;

Error transport_error(const beast::error_code& ec) { return Error::websocket(ec.message()); }

// "TLS handshake timed out after 30 s" for a step that ran out of time, else the transport's text.
Error step_error(std::string_view step, const beast::error_code& ec, milliseconds timeout) {
  if (ec != beast::error::timeout) return transport_error(ec);
  if (timeout.count() % 1000 == 0) {
    return Error::websocket(fmt::format("{} timed out after {} s", step, timeout.count() / 1000));
  }
  return Error::websocket(fmt::format("{} timed out after {} ms", step, timeout.count()));
}

// Runs one step of opening the channel (asynchronous only because the TCP stream's deadline
// applies to those alone) to its end or its deadline; on the deadline the stream closes the
// socket and the step ends with beast::error::timeout. The deadline is lifted afterwards: the
// open channel's reads keep their own time-out that leaves the stream usable.
// A stop requested from another thread wakes the loop, which closes the socket under the step.
template <class Start>
beast::error_code run_step(net::io_context& ioc, AnyStream& stream, milliseconds timeout,
                           const std::stop_token& stop, Start start) {
  auto& tcp_stream = stream.tcp();
  tcp_stream.expires_after(timeout);
  std::optional<beast::error_code> result;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  std::stop_callback wake(stop, [&ioc] { ioc.stop(); });
  bool closed = false;
  while (!result) {
    // Restarted before the flag is read: a stop after the restart is seen by `run_one`.
    if (ioc.stopped()) ioc.restart();
    if (!closed && stop.stop_requested()) {
      tcp_stream.close();
      closed = true;
    }
    ioc.run_one();
  }
  tcp_stream.expires_never();
  return *result;
}

// Takes the pieces by reference so that on failure the caller's locals die in their declared
// order: the stream before its io_context.
Hop upgrade(std::unique_ptr<net::io_context>& ioc, std::shared_ptr<ssl::context>& tls,
            std::unique_ptr<Ws>& ws, const UpgradeRequest& request, const UrlParts& parts,
            milliseconds timeout, const std::stop_token& stop) {
  ws->read_message_max(kMessageMax);
  // Beast writes Host, Upgrade, Connection, the key and the version, then calls the decorator;
  // the decorator lays the fields out again in the browser's order.
  ws->set_option(websocket::stream_base::decorator([request](websocket::request_type& req) {
    std::string key(req[http::field::sec_websocket_key]);
    req.clear();
    req.set(http::field::host, request.host);
    req.set(http::field::cookie, request.cookie);
    req.set(http::field::origin, request.origin);
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_version, "13");
    req.set(http::field::sec_websocket_key, key);
  }));
  websocket::response_type response;
  beast::error_code ec = run_step(*ioc, ws->next_layer(), timeout, stop, [&](auto handler) {
    ws->async_handshake(response, request.host, parts.target, std::move(handler));
  });
  if (ec == websocket::error::upgrade_declined) {
    int status = response.result_int();
    auto location = response.find(http::field::location);
    if (status >= 300 && status < 400 && location != response.end()) {
      return Redirect{std::string(location->value())};
    }
    return Error::websocket(fmt::format("{} (HTTP status {})", ec.message(), status));
  }
  if (ec) return step_error("upgrade", ec, timeout);
  return std::make_unique<BeastTransport>(std::move(ioc), std::move(tls), std::move(ws));
}

Hop connect_once(const UpgradeRequest& request, const UrlParts& parts, milliseconds timeout,
                 const std::stop_token& stop) {
  auto ioc = std::make_unique<net::io_context>();
  beast::error_code ec;
  auto endpoints = look_up(parts.host, parts.port, Clock::now() + timeout, stop);
  if (!endpoints) return Error::websocket(endpoints.error());
  auto connect = [&](Ws& ws) {
    const beast::error_code connected =
        run_step(*ioc, ws.next_layer(), timeout, stop, [&](auto handler) {
          ws.next_layer().tcp().async_connect(*endpoints, std::move(handler));
        });
    if (!connected) ws.next_layer().send_at_once();
    return connected;
  };
  if (parts.scheme == "ws") {
    std::shared_ptr<ssl::context> no_tls;
    auto ws = std::make_unique<Ws>(beast::tcp_stream(*ioc));
    if (ec = connect(*ws); ec) return step_error("connect", ec, timeout);
    return upgrade(ioc, no_tls, ws, request, parts, timeout, stop);
  }
  auto context = make_tls_context();
  if (!context) return Error::websocket(context.error());
  std::shared_ptr<ssl::context> tls = std::move(*context);
  auto ws = std::make_unique<Ws>(beast::tcp_stream(*ioc), *tls);
  if (ec = connect(*ws); ec) return step_error("connect", ec, timeout);
  auto& tls_stream = *ws->next_layer().tls();
  expect_peer(tls_stream.native_handle(), parts.host);
  ec = run_step(*ioc, ws->next_layer(), timeout, stop, [&](auto handler) {
    tls_stream.async_handshake(ssl::stream_base::client, std::move(handler));
  });
  if (ec) return step_error("TLS handshake", ec, timeout);
  return upgrade(ioc, tls, ws, request, parts, timeout, stop);
}

// http(s) locations name the same server for a WebSocket: ws(s).
std::string as_websocket_url(std::string url) {
  if (url.starts_with("https://")) return "wss://" + url.substr(8);
  if (url.starts_with("http://")) return "ws://" + url.substr(7);
  return url;
}

}  // namespace

Result<std::unique_ptr<WebSocket>> open(const UpgradeRequest& request, const Origin& home,
                                        milliseconds step_timeout, std::stop_token stop) {
  UpgradeRequest current = request;
  for (int hop = 0;; ++hop) {
    auto parts = split_url(current.url);
    if (!parts) return fail(Error::websocket(fmt::format("{}: {}", current.url, parts.error())));
    if (parts->scheme != "ws" && parts->scheme != "wss") {
      return fail(Error::websocket(fmt::format("{}: not a WebSocket URL", current.url)));
    }
    Hop result;
    try {
      if (stop.stop_requested()) return fail(Error::connect_stopped());
      result = connect_once(current, *parts, step_timeout, stop);
    } catch (const std::exception& e) {
      result = Error::websocket(e.what());
    }
    if (auto* transport = std::get_if<std::unique_ptr<WebSocket::Transport>>(&result)) {
      return std::make_unique<WebSocket>(std::move(*transport));
    }
    if (auto* error = std::get_if<Error>(&result)) return fail(std::move(*error));
    const std::string& location = std::get<Redirect>(result).location;
    if (hop == MAX_REDIRECTS) {
      return fail(Error::websocket(fmt::format("Too many redirects (more than {})", MAX_REDIRECTS)));
    }
    auto next = resolve_url(current.url, location);
    std::optional<Origin> origin;
    if (next) {
      if (auto parsed = parse_origin(*next)) origin = *parsed;
    }
    if (!origin || *origin != home) {
      return fail(Error::websocket(fmt::format("Refused redirect from {} to {}: it leaves {}://{}:{}",
                                               current.url, location, home.scheme, home.host,
                                               home.port)));
    }
    current.url = as_websocket_url(*next);
    auto next_parts = split_url(current.url);
    if (next_parts) current.host = next_parts->authority;
  }
}

}  // namespace ztx::dxtrade::ws
