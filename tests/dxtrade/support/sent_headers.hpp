// What the HTTP client itself adds to every request (Host, User-Agent, Content-Length) taken
// out of a recorded request, so tests can compare the rest with a header set. Test code only.
#pragma once

#include "dxtrade/http.hpp"
#include "dxtrade_server/server.hpp"

namespace ztx::test {

inline dxtrade::HeaderList sent_headers(const sim::RecordedRequest& request) {
  dxtrade::HeaderList headers;
  for (const auto& h : request.headers) {
    if (h.first != "Host" && h.first != "User-Agent" && h.first != "Content-Length") {
      headers.push_back(h);
    }
  }
  return headers;
}

}  // namespace ztx::test
