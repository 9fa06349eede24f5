// FakeDxTradeSite: the routes of a DXtrade web server for DxTradeTestServer: the login page with
// its CSRF token and cookies, the JSON login, the push channel upgrade, and any API path a test
// or simulator sets. Routes may be changed while the server runs; safe from any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "dxtrade_server/server.hpp"

namespace ztx::sim {

class FakeDxTradeSite {
 public:
  // Defaults: a page with CSRF token "csrf-token-1" that sets JSESSIONID, a login that succeeds
  // and sets DXTFID, the push channel accepted, and 200 with "{}" for every other path.
  FakeDxTradeSite();

  // Answers requests for `path` (without query) with `reply`, whatever the method.
  void on(const std::string& path, HttpReply reply);
  HttpHandler handler();

  static constexpr const char* CSRF = "csrf-token-1";
  static constexpr const char* PAGE_COOKIE = "JSESSIONID=page-cookie-1";
  static constexpr const char* LOGIN_COOKIE = "DXTFID=login-cookie-1";

 private:
  std::mutex mutex_;  // guards routes_
  std::map<std::string, HttpReply> routes_;
};

}  // namespace ztx::sim
