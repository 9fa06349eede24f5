/*
 * Talks to a server on the local machine the way a browser would, with blocking calls. Requests
 * send the cookie jar and the CSRF token and put the answer's cookies back into the jar, so state
 * carries over from one call to the next. The push reader opens a WebSocket with a cookie header
 * from its caller, cuts each message into envelopes and queues them until asked. Failed HTTP calls
 * throw; a refused upgrade or failed read leaves the reader disconnected and yields empty results.
 */
#include "dx_client.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace ztx::sim::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Joins the jar into one header value, such as "a=1; b=2", in order of cookie name.
std::string cookie_text(const std::map<std::string, std::string>& jar) {
  std::string out;
  for (const auto& [name, value] : jar) {
    if (!out.empty()) out += "; ";
    out += name + "=" + value;
  }
  return out;
}

// The parts of a frame that are JSON envelopes (length prefixes and the greeting are skipped).
std::vector<Envelope> envelopes_in(const std::string& frame) {
  std::vector<Envelope> out;
  std::size_t start = 0;
  // The bound includes the end, so a frame that ends in '|' gives one last empty part, which is
  // skipped. In 12|{"type":"X"} the part 12 is passed over and the object is kept.
  while (start <= frame.size()) {
    auto cut = frame.find('|', start);
    const std::string part = frame.substr(start, cut == std::string::npos ? cut : cut - start);
    if (!part.empty() && part.front() == '{') {
      // Parsing without exceptions turns bad JSON into a value that is not an object, so the test
      // below drops it.
      auto j = nlohmann::json::parse(part, nullptr, false);
      if (j.is_object() && j.contains("type")) {
        // A missing accountId or body becomes JSON null rather than an error.
        out.push_back({j["type"].get<std::string>(), j.value("accountId", nlohmann::json()),
                       j.value("body", nlohmann::json())});
      }
    }
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return out;
}

}  // namespace

HttpResult DxClient::request(const std::string& method, const std::string& target,
                             const std::string& body) {
  // Each request opens its own connection; only the jar and the token link one to the next.
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(std::chrono::seconds(10));
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  req.set(http::field::cookie, cookie_text(jar));
  // Tests can clear send_csrf to see how the server answers without the token.
  if (send_csrf && !csrf.empty()) req.set("X-CSRF-Token", csrf);
  if (!body.empty()) req.set(http::field::content_type, "application/json; charset=UTF-8");
  req.body() = body;
  // Must follow the body, as it sets the content length from it.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  for (const auto& field : res) {
    if (field.name() != http::field::set_cookie) continue;
    std::string value(field.value());
    // Drops the attributes: "sid=abc; Path=/" is stored as sid with value abc, replacing an
    // earlier sid.
    value = value.substr(0, value.find(';'));
    auto eq = value.find('=');
    if (eq != std::string::npos) jar[value.substr(0, eq)] = value.substr(eq + 1);
  }
  beast::error_code ec;
  // The answer is already complete, so an error while closing is ignored.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return {static_cast<int>(res.result_int()), res.body()};
}

HttpResult DxClient::login(const std::string& username, const std::string& password) {
  // The page comes first, because the login post has to carry its cookies and token. If the page
  // has no token, the old one stays.
  const HttpResult page = request("GET", "/");
  const std::string marker = "name=\"csrf\" content=\"";
  if (auto at = page.body.find(marker); at != std::string::npos) {
    const auto begin = at + marker.size();
    csrf = page.body.substr(begin, page.body.find('"', begin) - begin);
  }
  const nlohmann::json body = {{"password", password}, {"username", username}};
  return request("POST", "/api/auth/login", body.dump());
}

// Keeps the networking types out of the header. The context must be declared before the stream
// that is built on it.
struct PushReader::Impl {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
};

PushReader::PushReader(std::uint16_t port, const std::string& cookie_header)
    : impl_(std::make_unique<Impl>()) {
  auto& tcp_layer = beast::get_lowest_layer(impl_->ws);
  tcp_layer.expires_after(std::chrono::seconds(10));
  tcp_layer.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  impl_->ws.set_option(websocket::stream_base::decorator([cookie_header](websocket::request_type& r) {
    r.set(http::field::cookie, cookie_header);
  }));
  // Passed in so that the HTTP status is available even when the server refuses the upgrade and
  // the handshake reports an error.
  websocket::response_type res;
  beast::error_code ec;
  impl_->ws.handshake(res, "127.0.0.1:" + std::to_string(port),
                      "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Transport=websocket",
                      ec);
  upgrade_status_ = static_cast<int>(res.result_int());
  connected_ = !ec;
}

PushReader::~PushReader() {
  // Without a completed handshake there is no WebSocket to close. Errors are swallowed, since a
  // destructor must not throw.
  if (!connected_) return;
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).expires_after(std::chrono::seconds(2));
  impl_->ws.close(websocket::close_code::normal, ec);
}

std::optional<std::string> PushReader::next_message(std::chrono::milliseconds timeout) {
  if (!connected_) return std::nullopt;
  beast::get_lowest_layer(impl_->ws).expires_after(timeout);
  beast::error_code ec;
  impl_->ws.read(impl_->buffer, ec);
  if (ec) {
    connected_ = false;  // a time-out closes the stream
    return std::nullopt;
  }
  std::string text = beast::buffers_to_string(impl_->buffer.data());
  // Without this the next message would be appended to the old one and both returned together.
  impl_->buffer.consume(impl_->buffer.size());
  return text;
}

std::optional<Envelope> PushReader::next(std::chrono::milliseconds timeout) {
  // Loops because a message may hold no envelope at all. Queued envelopes are handed out first,
  // even after the connection is lost.
  while (pending_.empty()) {
    auto message = next_message(timeout);
    if (!message) return std::nullopt;
    pending_ = envelopes_in(*message);
  }
  Envelope e = std::move(pending_.front());
  pending_.erase(pending_.begin());
  return e;
}

std::optional<Envelope> PushReader::next_of(const std::string& type,
                                            std::chrono::milliseconds timeout) {
  // Envelopes of other types are discarded on the way, so tests must ask for types in the order
  // they arrive.
  for (;;) {
    auto e = next(timeout);
    if (!e || e->type == type) return e;
  }
}

}  // namespace ztx::sim::test
