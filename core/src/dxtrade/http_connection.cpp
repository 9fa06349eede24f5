#include "dxtrade/http_connection.hpp"

#include <chrono>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include "dxtrade/tls.hpp"

namespace ztx::dxtrade {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(30);
// Time without a single byte from the server; generous, as an order may take the server a while.
constexpr auto READ_TIMEOUT = std::chrono::seconds(60);
// A login answer with many Set-Cookie lines outgrows Beast's default of 8 KiB.
constexpr std::uint32_t HEADER_LIMIT = 1 << 20;

// A failed exchange, and whether it failed before any byte of answer (the only case in which
// the request may go again on a fresh connection).
struct Failure {
  bool before_answer = false;
  Error error;
};

std::string reason(const beast::error_code& ec, std::chrono::seconds timeout) {
  if (ec == beast::error::timeout) return fmt::format("timed out after {} s", timeout.count());
  return ec.message();
}

bool is_hang_up(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof ||
         ec == ssl::error::stream_truncated || ec == net::error::connection_reset;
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
  // Declared first so that it dies last: the streams and Beast's timers refer to it.
  net::io_context ioc;
  std::shared_ptr<ssl::context> tls;  // made on the first https connection
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  std::string peer;     // peer_key of the open connection; empty when none is open
  bool reused = false;  // the open connection has carried a whole answer already
  beast::flat_buffer buffer;

  beast::tcp_stream& tcp() { return secure ? beast::get_lowest_layer(*secure) : *plain; }

  template <class F>
  beast::error_code with_stream(F f) {
    if (secure) return f(*secure);
    return f(*plain);
  }

  // Runs one asynchronous operation to its end (asynchronous only because Beast's time-outs
  // apply to those alone). Returns as soon as that operation's handler ran; whatever else the
  // context holds (a cancelled timer's wait) is handled by later calls.
  template <class Start>
  beast::error_code run(Start start) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    while (!result) {
      if (ioc.stopped()) ioc.restart();
      ioc.run_one();
    }
    return *result;
  }

  void close() {
    beast::error_code ignored;
    if (plain || secure) tcp().socket().close(ignored);
    secure.reset();
    plain.reset();
    peer.clear();
    reused = false;
    buffer.clear();
  }

  Result<void> open(const UrlParts& to) {
    close();
    beast::error_code ec;
    tcp::resolver resolver(ioc);
    auto endpoints = resolver.resolve(to.host, to.port, ec);
    if (ec) return fail(Error::http(fmt::format("Could not resolve host: {}", to.host)));
    if (to.scheme == "https") {
      if (!tls) {
        auto context = make_tls_context();
        if (!context) return fail(Error::http(context.error()));
        tls = std::move(*context);
      }
      secure.emplace(ioc, *tls);
      expect_peer(secure->native_handle(), to.host);
    } else {
      plain.emplace(ioc);
    }
    tcp().expires_after(CONNECT_TIMEOUT);
    ec = run([&](auto handler) { tcp().async_connect(endpoints, std::move(handler)); });
    if (ec) {
      close();
      return fail(Error::http(fmt::format("Failed to connect to {} port {}: {}", to.host, to.port,
                                          reason(ec, CONNECT_TIMEOUT))));
    }
    if (secure) {
      tcp().expires_after(CONNECT_TIMEOUT);
      ec = run([&](auto handler) {
        secure->async_handshake(ssl::stream_base::client, std::move(handler));
      });
      if (ec) {
        std::string why = ec == beast::error::timeout ? reason(ec, CONNECT_TIMEOUT)
                                                      : tls_failure(secure->native_handle(), ec);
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
    tcp().expires_after(READ_TIMEOUT);
    beast::error_code ec = with_stream([&](auto& stream) {
      return run([&](auto handler) { http::async_write(stream, req, std::move(handler)); });
    });
    if (ec) {
      return std::unexpected(Failure{true, Error::http(fmt::format(
                                               "Failed to send the request to {}: {}",
                                               to.authority, reason(ec, READ_TIMEOUT)))});
    }
    for (;;) {
      http::response_parser<http::string_body> parser;
      parser.header_limit(HEADER_LIMIT);
      parser.body_limit(boost::none);
      while (!parser.is_done() && !ec) {
        tcp().expires_after(READ_TIMEOUT);
        ec = with_stream([&](auto& stream) {
          return run([&](auto handler) {
            http::async_read_some(stream, buffer, parser, std::move(handler));
          });
        });
      }
      if (ec && parser.is_header_done()) {
        return std::unexpected(Failure{false, Error::io(fmt::format(
                                                  "The answer from {} broke off: {}",
                                                  to.authority, reason(ec, READ_TIMEOUT)))});
      }
      if (ec) {
        bool silent = !parser.got_some() && buffer.size() == 0;
        std::string why = silent && is_hang_up(ec)
                              ? "Empty reply from server"
                              : fmt::format("No answer from {}: {}", to.authority,
                                            reason(ec, READ_TIMEOUT));
        return std::unexpected(Failure{silent, Error::http(std::move(why))});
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

HttpConnection::HttpConnection() : impl_(std::make_unique<Impl>()) {}

HttpConnection::~HttpConnection() { impl_->close(); }

Result<WireAnswer> HttpConnection::exchange(const UrlParts& to, const HttpRequest& request) {
  Impl& c = *impl_;
  if (c.peer != peer_key(to)) {
    if (auto opened = c.open(to); !opened) return fail(opened.error());
  }
  bool reused = c.reused;
  auto answer = c.exchange_once(to, request);
  if (!answer && answer.error().before_answer && reused) {
    // The server closed the idle connection (its keep-alive ran out): a fresh one is all it takes.
    if (auto opened = c.open(to); !opened) return fail(opened.error());
    answer = c.exchange_once(to, request);
  }
  if (!answer) {
    c.close();
    return fail(std::move(answer.error().error));
  }
  return std::move(*answer);
}

}  // namespace ztx::dxtrade
