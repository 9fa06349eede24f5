// HttpConnection: the one kept-alive HTTP/1.1 connection of an HttpClient, over TCP or verified
// TLS (Boost.Beast, synchronous, with connect and read time-outs). One exchange at a time; knows
// nothing of redirects, cookies or content encodings, which the client handles.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dxtrade/http.hpp"
#include "dxtrade/url.hpp"
#include "error.hpp"

namespace ztx::dxtrade {

struct WireAnswer {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;                                          // still content-encoded
};

class HttpConnection {
 public:
  explicit HttpConnection(std::chrono::milliseconds read_timeout = kReadTimeout);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends `request` to the server `to` names and reads its final answer. The open connection is
  // reused when it leads there and the server has not closed it meanwhile (checked before
  // writing). A request is sent at most once, except that a GET, PUT or DELETE goes once more on
  // a fresh connection when the reused one was closed under it before any answer byte. No answer
  // is `Http`, an answer that breaks off is `Io`; either is marked `outcome_unknown` once any
  // byte of the request was written. Header names and values must already be checked.
  Result<WireAnswer> exchange(const UrlParts& to, const HttpRequest& request);

  // Ends an `exchange` in progress on another thread at once (its request's outcome is then
  // unknown, as after any failure once written) and fails every later one: the session is over.
  // The only member that may be called from another thread.
  void interrupt();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ztx::dxtrade
