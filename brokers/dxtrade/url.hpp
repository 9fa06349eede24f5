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
  std::string host;    // lower case, without the brackets of an IPv6 address
  std::uint16_t port = 0;

  friend bool operator==(const Origin&, const Origin&) = default;
};

// Fails with the reason when the text is no absolute http(s)/ws(s) URL with a host.
std::expected<Origin, std::string> parse_origin(std::string_view url);

// The pieces of an absolute URL that a socket needs.
struct UrlParts {
  std::string scheme;     // lower case, as written ("ws", "wss", "http", "https")
  std::string host;       // without the brackets of an IPv6 address
  std::string port;       // explicit port, else the scheme's default
  std::string authority;  // host and port as written after "://", up to the path
  std::string target;     // path and query; "/" when the URL has no path
};
std::expected<UrlParts, std::string> split_url(std::string_view url);

// `location` (absolute or relative) read against `base`, as a browser follows a redirect.
std::expected<std::string, std::string> resolve_url(std::string_view base,
                                                    std::string_view location);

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
