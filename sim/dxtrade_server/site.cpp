/*
 * Keeps a table of canned replies keyed by request path and exposes it as an HttpHandler. Test
 * threads replace entries while connection threads read them, so both sides take the same mutex.
 */
#include "dxtrade_server/site.hpp"

namespace ztx::sim {

FakeDxTradeSite::FakeDxTradeSite() {
  routes_["/"] = HttpReply{
      .status = 200,
      .headers = {{"Content-Type", "text/html"},
                  {"Set-Cookie", std::string(PAGE_COOKIE) + "; Path=/; HttpOnly"}},
      .body = std::string("<html><head><meta name=\"csrf\" content=\"") + CSRF +
              "\"></head><body>login</body></html>",
  };
  routes_["/api/auth/login"] = HttpReply{
      .status = 200,
      .headers = {{"Content-Type", "application/json"},
                  {"Set-Cookie", std::string(LOGIN_COOKIE) + "; Path=/; Secure; HttpOnly"}},
      .body = R"({"loginInfoTO":{"successful":true,"user":"trader"}})",
  };
  routes_["/client/connector"] = HttpReply::accept_websocket();
}

void FakeDxTradeSite::on(const std::string& path, HttpReply reply) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(reply);
}

// The returned function captures this object by pointer, so the site must outlive the server that
// holds the handler.
HttpHandler FakeDxTradeSite::handler() {
  return [this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto route = routes_.find(request.path);
    // The reply is copied out while the lock is held, so a later on() does not change an answer
    // already given.
    if (route != routes_.end()) return route->second;
    return HttpReply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = "{}"};
  };
}

}  // namespace ztx::sim
