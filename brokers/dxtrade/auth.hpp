// The DXtrade web session's login side: the cookie jar, the CSRF token of the login page, the
// browser header sets every request sends, the login itself and the account switch request.
// Callers: `dxtrade::connect` and `DxTradeHandle`. Pure functions, except the requests, which
// block on the network; a `CookieJar` is a plain value that its owner guards.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "dxtrade/http.hpp"
#include "error.hpp"

namespace ztx::dxtrade {

// Session cookies by name. No domain, path or expiry: a cookie lasts as long as the session and
// is replaced when an answer sets its name again.
class CookieJar {
 public:
  // Takes every Set-Cookie value of the answer into the jar.
  void merge_from_response(const HttpResponse& response);
  // One Set-Cookie value: "name=value; attributes…"; a value without "=" changes nothing.
  void merge(std::string_view set_cookie);
  // "a=1; b=2"; empty for an empty jar.
  std::string to_header_string() const;
  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

// The content of the first <meta name="csrf" content="…"> of the page; empty when there is none.
std::string extract_csrf(std::string_view page);

// The header sets, in sending order. `base` is the session's base URL.
HeaderList page_headers();
HeaderList login_headers(std::string_view base, std::string_view cookie);
HeaderList api_headers(std::string_view base, std::string_view csrf, std::string_view tracking_id,
                       std::string_view cookie);
HeaderList switch_headers(std::string_view base, std::string_view csrf, std::string_view cookie);

namespace auth {

// GET of the site root: takes its cookies and returns the page's CSRF token.
Result<std::string> load_login_page(HttpClient& client, std::string_view base, CookieJar& jar);

// POST /api/auth/login; succeeds only when the answer's /loginInfoTO/successful is true.
Result<void> login(HttpClient& client, std::string_view base, std::string_view username,
                   std::string_view password, CookieJar& jar);

// POST /api/accounts/switch. An error status is no failure: it is reported on an "[auth]" line.
// The caller holds the jar's lock for the whole call.
Result<void> switch_account(HttpClient& client, std::string_view base, std::string_view csrf,
                            std::string_view account_id, CookieJar& jar);

}  // namespace auth
}  // namespace ztx::dxtrade
