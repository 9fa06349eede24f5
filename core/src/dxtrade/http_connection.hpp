// HttpConnection: the one kept-alive HTTP/1.1 connection of an HttpClient, over TCP or verified
// TLS (Boost.Beast, synchronous, with connect and read time-outs). One exchange at a time; knows
// nothing of redirects, cookies or content encodings, which the client handles.
#pragma once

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
  HttpConnection();
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends `request` to the server `to` names and reads its final answer. The open connection is
  // reused when it leads there; when a reused one fails before answering (the server closed it
  // while idle) the request goes once more on a fresh one. No answer is `Http`, an answer that
  // breaks off is `Io`. Header names and values must already be checked.
  Result<WireAnswer> exchange(const UrlParts& to, const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ztx::dxtrade
