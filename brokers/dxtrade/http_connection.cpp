#include "dxtrade/http_connection.hpp"

#include "dxtrade/lookup.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include "any_stream.hpp"
#include "dxtrade/content_encoding.hpp"
#include "dxtrade/tls.hpp"

namespace ztx::dxtrade {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::chrono::milliseconds CONNECT_TIMEOUT = std::chrono::seconds(30);
// A login answer with many Set-Cookie lines outgrows Beast's default of 8 KiB.
constexpr std::uint32_t HEADER_LIMIT = 1 << 20;

// A failed exchange: how far it got decides whether the request may go again and whether the
// server may have acted on it.
struct Failure {
  bool sent_any = false;      // at least one byte of the request was written
  bool answered_any = false;  // at least one byte of an answer arrived
  bool hung_up = false;       // the server closed or reset the connection (not a time-out)
  Error error;
};

// Methods that leave the server as one call would when sent twice. Login, account switch,
// pre-check, order and position close are all POSTs, which never go twice.
bool idempotent(std::string_view method) {
  return method == "GET" || method == "PUT" || method == "DELETE";
}

std::string reason(const beast::error_code& ec, std::chrono::milliseconds timeout) {
  if (ec == beast::error::timeout) {
    if (timeout.count() % 1000 == 0) return fmt::format("timed out after {} s", timeout.count() / 1000);
    return fmt::format("timed out after {} ms", timeout.count());
  }
  return ec.message();
}

bool is_hang_up(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof ||
         ec == ssl::error::stream_truncated || ec == net::error::connection_reset ||
         ec == net::error::broken_pipe;
}

std::string peer_key(const UrlParts& to) { return to.scheme + "://" + to.host + ":" + to.port; }

// As a browser writes it: the port only when it is not the scheme's own.
std::string host_header(const UrlParts& to) {
  std::string host = to.host.find(':') == std::string::npos ? to.host : "[" + to.host + "]";
  bool default_port = to.port == (to.scheme == "https" ? "443" : "80");
  return default_port ? host : host + ":" + to.port;
}

}  // namespace

struct HttpConnection::Impl {
  explicit Impl(std::chrono::milliseconds read) : read_timeout(read) {}

  // Declared first so that it dies last: the streams and Beast's timers refer to it.
  net::io_context ioc;
  std::chrono::milliseconds read_timeout;  // longest wait for the next byte of an answer
  std::shared_ptr<ssl::context> tls;  // made on the first https connection
  // The connection, TLS or plain TCP as the URL says; empty between connections.
  std::optional<transport::AnyStream> stream;
  // Its TLS stream, or null.
  beast::ssl_stream<beast::tcp_stream>* secure() { return stream ? stream->tls() : nullptr; }
  std::string peer;     // peer_key of the open connection; empty when none is open
  bool reused = false;  // the open connection has carried a whole answer already
  beast::flat_buffer buffer;
  // What `interrupt`, from another thread, may touch: the open connection's descriptor (-1 when
  // none is open, so that a number given to another file is never shut down) and whether the
  // connection was interrupted for good.
  std::stop_source stopping;  // requested by interrupt; ends a name look-up at once
  std::mutex fd_mutex;  // guards fd and interrupted
  int fd = -1;
  bool interrupted = false;

  bool was_interrupted() {
    std::lock_guard lock(fd_mutex);
    return interrupted;
  }

  void interrupt() {
    stopping.request_stop();  // a name look-up in progress
    std::lock_guard lock(fd_mutex);
    interrupted = true;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    // A connect in progress has no descriptor yet; waking `run` lets it close the socket on its
    // own thread.
    ioc.stop();
  }

  beast::tcp_stream& tcp() { return stream->tcp(); }

  // The end of the current exchange as its request asked for, if any.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  // Gives the next step `timeout`, or less when the exchange's deadline comes sooner.
  void arm(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    if (deadline && *deadline < until) until = *deadline;
    tcp().expires_at(until);
  }

  // Runs one asynchronous operation to its end (asynchronous only because Beast's time-outs
  // apply to those alone). Returns as soon as that operation's handler ran; whatever else the
  // context holds (a cancelled timer's wait) is handled by later calls. An `interrupt` ends the
  // operation at once: the socket is closed under it.
  template <class Start>
  beast::error_code run(Start start) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    bool closed = false;
    while (!result) {
      // Restarted before the flag is read: a stop that lands after the restart is seen by the
      // next `run_one`, one that lands before it by the flag.
      if (ioc.stopped()) ioc.restart();
      if (!closed && was_interrupted()) {
        {
          std::lock_guard lock(fd_mutex);
          fd = -1;
        }
        beast::error_code ignored;
        tcp().socket().close(ignored);
        closed = true;
      }
      ioc.run_one();
    }
    return *result;
  }

  // Whether the kept connection can carry another request: still open, and nothing waiting on it.
  // A server whose keep-alive ran out has closed it (EOF or reset); one that sent something
  // unasked (a 408, a TLS alert or ticket) leaves bytes we would misread as the next answer. In
  // either case a fresh connection is opened before a byte of the request is written, so no
  // request ever has to go twice for this.
  bool still_open() {
    if (buffer.size() != 0) return false;
    if (secure() && SSL_pending(secure()->native_handle()) > 0) return false;  // decrypted, unasked
    char byte = 0;
    for (;;) {
      const ssize_t n =
          ::recv(tcp().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  void close() {
    {
      std::lock_guard lock(fd_mutex);
      fd = -1;
    }
    beast::error_code ignored;
    if (stream) tcp().socket().close(ignored);
    stream.reset();
    peer.clear();
    reused = false;
    buffer.clear();
  }

  Result<void> open(const UrlParts& to) {
    close();
    beast::error_code ec;
    auto until = std::chrono::steady_clock::now() + CONNECT_TIMEOUT;
    if (deadline && *deadline < until) until = *deadline;
    auto endpoints = look_up(to.host, to.port, until, stopping.get_token());
    if (!endpoints) {
      return fail(Error::http(fmt::format("Could not resolve host: {} ({})", to.host, endpoints.error())));
    }
    if (to.scheme == "https") {
      if (!tls) {
        auto context = make_tls_context();
        if (!context) return fail(Error::http(context.error()));
        tls = std::move(*context);
      }
      stream.emplace(beast::tcp_stream(ioc), *tls);
      expect_peer(secure()->native_handle(), to.host);
    } else {
      stream.emplace(beast::tcp_stream(ioc));
    }
    arm(CONNECT_TIMEOUT);
    ec = run([&](auto handler) { tcp().async_connect(*endpoints, std::move(handler)); });
    if (ec) {
      close();
      return fail(Error::http(fmt::format("Failed to connect to {} port {}: {}", to.host, to.port,
                                          reason(ec, CONNECT_TIMEOUT))));
    }
    stream->send_at_once();
    {
      std::lock_guard lock(fd_mutex);
      fd = tcp().socket().native_handle();
      if (interrupted) ::shutdown(fd, SHUT_RDWR);
    }
    if (secure()) {
      arm(CONNECT_TIMEOUT);
      ec = run([&](auto handler) {
        secure()->async_handshake(ssl::stream_base::client, std::move(handler));
      });
      if (ec) {
        std::string why = ec == beast::error::timeout ? reason(ec, CONNECT_TIMEOUT)
                                                      : tls_failure(secure()->native_handle(), ec);
        close();
        return fail(Error::http(fmt::format("TLS handshake with {} failed: {}", to.host, why)));
      }
    }
    peer = peer_key(to);
    return {};
  }

  std::expected<WireAnswer, Failure> exchange_once(const UrlParts& to,
                                                   const HttpRequest& request) {
    http::request<http::string_body> req;
    req.version(11);
    req.method_string(request.method);
    req.target(to.target);
    req.insert(http::field::host, host_header(to));
    req.insert(http::field::user_agent, USER_AGENT);
    for (const auto& [name, value] : request.headers) req.insert(name, value);
    // GET, and DELETE without a body, carry no body at all; every other request says its length.
    if (request.method != "GET" && (request.method != "DELETE" || request.body)) {
      req.body() = request.body.value_or("");
      req.content_length(req.body().size());
    }
    arm(read_timeout);
    std::size_t written = 0;
    beast::error_code ec = run([&](auto handler) {
      http::async_write(*stream, req,
                        [&written, handler = std::move(handler)](beast::error_code e,
                                                                 std::size_t n) mutable {
                          written = n;
                          handler(e);
                        });
    });
    if (ec) {
      return std::unexpected(Failure{written > 0, false, is_hang_up(ec),
                                     Error::http(fmt::format(
                                         "Failed to send the request to {}: {}", to.authority,
                                         reason(ec, read_timeout)))});
    }
    for (;;) {
      http::response_parser<http::string_body> parser;
      parser.header_limit(HEADER_LIMIT);
      parser.body_limit(kMaxBodyBytes);
      while (!parser.is_done() && !ec) {
        arm(read_timeout);
        ec = run([&](auto handler) {
          http::async_read_some(*stream, buffer, parser, std::move(handler));
        });
      }
      if (ec == http::error::body_limit) {
        return std::unexpected(Failure{true, true, false,
                                       Error::io(fmt::format(
                                           "The answer from {} exceeds the limit of {} MiB",
                                           to.authority, kMaxBodyBytes >> 20))});
      }
      if (ec && parser.is_header_done()) {
        return std::unexpected(Failure{true, true, is_hang_up(ec),
                                       Error::io(fmt::format("The answer from {} broke off: {}",
                                                             to.authority,
                                                             reason(ec, read_timeout)))});
      }
      if (ec) {
        bool silent = !parser.got_some() && buffer.size() == 0;
        std::string why = silent && is_hang_up(ec)
                              ? "Empty reply from server"
                              : fmt::format("No answer from {}: {}", to.authority,
                                            reason(ec, read_timeout));
        return std::unexpected(Failure{true, !silent, is_hang_up(ec), Error::http(std::move(why))});
      }
      auto& response = parser.get();
      // An interim answer (100 Continue, 103 Early Hints): the real one follows.
      if (response.result_int() / 100 == 1 && response.result_int() != 101) continue;
      WireAnswer answer;
      answer.status = response.result_int();
      for (const auto& field : response) {
        answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      answer.body = std::move(response.body());
      if (parser.keep_alive()) {
        reused = true;
      } else {
        close();
      }
      return answer;
    }
  }
};

HttpConnection::HttpConnection(std::chrono::milliseconds read_timeout)
    : impl_(std::make_unique<Impl>(read_timeout)) {}

HttpConnection::~HttpConnection() { impl_->close(); }

void HttpConnection::interrupt() { impl_->interrupt(); }

Result<WireAnswer> HttpConnection::exchange(const UrlParts& to, const HttpRequest& request) {
  Impl& c = *impl_;
  if (c.was_interrupted()) return fail(Error::http("The session has ended"));
  c.deadline = request.deadline;
  if (c.peer != peer_key(to) || (c.reused && !c.still_open())) {
    if (auto opened = c.open(to); !opened) return fail(opened.error());
  }
  const bool reused = c.reused;
  auto answer = c.exchange_once(to, request);
  // A kept connection that the server closed just as the request went out (the check above saw
  // it open): the request may go once more on a fresh connection only if the server cannot have
  // acted on it — nothing of it was written, or repeating it changes nothing.
  if (!answer && reused && answer.error().hung_up && !answer.error().answered_any &&
      (!answer.error().sent_any || idempotent(request.method))) {
    if (auto opened = c.open(to); !opened) return fail(opened.error());
    answer = c.exchange_once(to, request);
  }
  if (!answer) {
    c.close();
    Failure& failure = answer.error();
    if (failure.sent_any) return fail(std::move(failure.error).unanswered());
    return fail(std::move(failure.error));
  }
  return std::move(*answer);
}

}  // namespace ztx::dxtrade
