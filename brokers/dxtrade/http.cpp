/*
 * Sends a request over the session's one connection and follows its redirects. `send` holds the
 * mutex for the whole chain and calls perform_once for each hop, which checks the request,
 * exchanges it, sorts the headers, decodes the body and hands back the redirect target, if there
 * is one. `send` then decides whether that target may be followed and how the request changes for
 * it. send_ok adds the status check, and read_json parses a finished answer.
 */
#include "dxtrade/http.hpp"

#include <strings.h>

#include <fmt/format.h>

#include "json_reading.hpp"
#include "dxtrade/content_encoding.hpp"
#include "dxtrade/http_connection.hpp"

namespace ztx::dxtrade {

namespace {

// Five redirects allow six requests: hops 0 to 5, with the error raised if hop 5 redirects again.
constexpr int MAX_REDIRECTS = 5;

// A line break in a value would end the header and let the rest pass for another one. Names are
// held to more, as a colon or blank would shift where the name ends.
bool sendable_header(const std::pair<std::string, std::string>& header) {
  const auto& [name, value] = header;
  if (name.empty() || name.find_first_of(":\r\n; \t") != std::string::npos) return false;
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

bool named(const std::string& name, const char* wanted) {
  return strcasecmp(name.c_str(), wanted) == 0;
}

}  // namespace

HttpClient::HttpClient(Origin home, std::chrono::milliseconds read_timeout)
    : home_(std::move(home)), connection_(std::make_unique<HttpConnection>(read_timeout)) {}

// Defined here because the header only declares HttpConnection, and unique_ptr needs the complete
// type to delete it.
HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::create(Origin home,
                                                      std::chrono::milliseconds read_timeout) {
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(home), read_timeout));
}

// Writes `redirect_to` only for a 3xx answer with a Location. The caller passes it empty and takes
// a string still empty as the final answer.
Result<HttpResponse> HttpClient::perform_once(const HttpRequest& request,
                                              std::string* redirect_to) {
  for (const auto& header : request.headers) {
    if (!sendable_header(header)) {
      return fail(Error::http(
          fmt::format("Cannot send header {}: it holds a line break or other control character",
                      header.first)));
    }
  }
  auto to = split_url(request.url);
  if (!to) return fail(Error::http(fmt::format("Invalid URL {}: {}", request.url, to.error())));
  if (to->scheme != "http" && to->scheme != "https") {
    return fail(Error::http(fmt::format("Protocol \"{}\" not supported", to->scheme)));
  }
  auto wire = connection_->exchange(*to, request);
  if (!wire) return fail(wire.error());

  HttpResponse response;
  response.status = wire->status;
  response.url = request.url;
  std::string encoding;
  std::string location;
  for (auto& [name, value] : wire->headers) {
    if (named(name, "Set-Cookie")) {
      response.set_cookies.push_back(std::move(value));
    } else if (named(name, "Content-Encoding")) {
      // Repeated headers are joined in order: "deflate" then "gzip" gives "deflate, gzip", from
      // which decode_content undoes gzip first.
      encoding += encoding.empty() ? value : ", " + value;
    } else if (named(name, "Location")) {
      location = value;
    }
  }
  auto body = decode_content(encoding, std::move(wire->body));
  if (!body) return fail(body.error());
  response.body = std::move(*body);
  if (response.status >= 300 && response.status < 400 && !location.empty()) {
    // A Location that cannot be read against the URL is kept as sent: `send` refuses it by name.
    auto resolved = resolve_url(request.url, location);
    *redirect_to = resolved ? std::move(*resolved) : location;
  }
  return response;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  HttpRequest current = request;
  std::vector<std::string> cookies;
  for (int hop = 0;; ++hop) {
    std::string next;
    auto response = perform_once(current, &next);
    if (!response) return response;
    // Gathered from every hop, since a login may set its cookies on the redirect and not on the
    // final page.
    cookies.insert(cookies.end(), response->set_cookies.begin(), response->set_cookies.end());
    if (next.empty()) {
      response->set_cookies = std::move(cookies);
      return response;
    }
    if (hop == MAX_REDIRECTS) {
      return fail(Error::http(fmt::format("Maximum ({}) redirects followed", MAX_REDIRECTS)));
    }
    auto target = parse_origin(next);
    // Tested before the next hop because the same headers, session cookies included, are sent
    // again. A target that does not parse is refused too.
    if (!target || *target != home_) {
      return fail(Error::http(fmt::format("Refused redirect from {} to {}: it leaves {}://{}:{}",
                                          current.url, next, home_.scheme, home_.host,
                                          home_.port)));
    }
    long status = response->status;
    // A POST answered with 302 goes on as a GET without a body. After 307 or 308 the method and
    // body stay, as does a PUT after 301.
    if (status == 303 || ((status == 301 || status == 302) && current.method == "POST")) {
      current.method = "GET";
      current.body.reset();
    }
    current.url = std::move(next);
  }
}

// `connection_` is set once by the constructor, so reading it needs no lock; the connection's
// own `interrupt` is safe beside a request in progress.
void HttpClient::interrupt() { connection_->interrupt(); }

Result<HttpResponse> HttpClient::send_ok(const HttpRequest& request) {
  auto response = send(request);
  // A failure from `send` passes through unchanged; only an answer that did arrive is judged by
  // its status.
  if (response && response->status >= 400) {
    return fail(Error::http_status(response->status, response->url, response->body));
  }
  return response;
}

Result<Json> read_json(const HttpResponse& response) {
  auto json = parse_json_strict(response.body);
  if (!json) return fail(Error::io(fmt::format("Failed to read JSON: {}", json.error().message)));
  return json;
}

}  // namespace ztx::dxtrade
