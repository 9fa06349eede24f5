// HttpClient: the one HTTPS client of a DXtrade session. One kept-alive connection behind a mutex,
// so every request of a session reuses it; calls from several threads are serialised. Redirects
// are followed by hand, only within the session's origin.
// Trust: the system roots plus SSL_CERT_FILE / SSL_CERT_DIR when set; verification is always on.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dxtrade/url.hpp"
#include "error.hpp"
#include "records.hpp"

namespace ztx::dxtrade {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

// Time without a single byte from the server; generous, as an order may take the server a while.
inline constexpr std::chrono::milliseconds kReadTimeout = std::chrono::seconds(60);

struct HttpRequest {
  std::string method;  // GET, POST, PUT or DELETE
  std::string url;
  HeaderList headers;  // sent in this order, after Host and User-Agent
  std::optional<std::string> body;
  // When the whole exchange must be over (connecting included), if sooner than the read
  // time-out allows: a request that cannot be answered by then fails as timed out.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct HttpResponse {
  long status = 0;
  std::string url;                       // the URL that answered (after redirects)
  std::vector<std::string> set_cookies;  // every Set-Cookie value of every answer, in order
  std::string body;                      // decoded (gzip, deflate)
};

class HttpConnection;

class HttpClient {
 public:
  // The client of a session whose requests and redirects must stay within `home`.
  // `read_timeout` is the longest wait for the next byte of an answer.
  static Result<std::unique_ptr<HttpClient>> create(
      Origin home, std::chrono::milliseconds read_timeout = kReadTimeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any answer, whatever its status. No answer at all (connection, TLS, refused redirect, header
  // that cannot be sent) is `Http` with the reason; an answer whose body broke off is `Io`. A
  // request is written at most once unless it is a GET, PUT or DELETE (see HttpConnection); a
  // failure after it was written is marked `outcome_unknown`.
  Result<HttpResponse> send(const HttpRequest& request);

  // As `send`, and a status of 400 or more becomes `Http` "HTTP {} from {}: {}".
  Result<HttpResponse> send_ok(const HttpRequest& request);

  // Ends a request in progress on another thread at once and fails every later one; for ending
  // the session. Safe from any thread.
  void interrupt();

 private:
  HttpClient(Origin home, std::chrono::milliseconds read_timeout);
  Result<HttpResponse> perform_once(const HttpRequest& request, std::string* redirect_to);

  Origin home_;
  std::mutex mutex_;  // guards connection_: one request at a time on the one connection
  std::unique_ptr<HttpConnection> connection_;
};

// A body expected to be JSON: `Io` "Failed to read JSON: {}" when it is not.
Result<Json> read_json(const HttpResponse& response);

}  // namespace ztx::dxtrade
