// URL rules of the DXtrade connector: the session's base URL, which hosts may be reached over
// plain http, the origin that redirects must stay within, and query-value encoding.
// Called by the HTTP client, the push channel and the request builders. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

namespace ztx::dxtrade {

// Scheme, host and port of a URL; "ws"/"wss" count as "http"/"https" so that a push channel
// redirect can be held against the web server it belongs to.
struct Origin {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address keeps its brackets
  std::uint16_t port = 0;

  friend bool operator==(const Origin&, const Origin&) = default;
};

// Fails with the reason when the text is no absolute http(s)/ws(s) URL with a host.
std::expected<Origin, std::string> parse_origin(std::string_view url);

// localhost, 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// The configured base URL without its trailing "/" characters.
std::string trim_base_url(std::string_view base_url);

// Checks a trimmed base URL before anything is sent to it: https:// anywhere, http:// only to
// this machine (the login would otherwise cross the network in clear). `Config` error otherwise.
Result<Origin> check_base_url(std::string_view base_url);

// RFC 3986 query component: unreserved characters pass, every other byte becomes %XX.
std::string percent_encode(std::string_view value);

}  // namespace ztx::dxtrade
