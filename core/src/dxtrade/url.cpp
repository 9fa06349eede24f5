/*
 * Takes URLs apart with libcurl's parser and applies the connector's rules to the pieces.
 * `split_url` does the parsing and fills in defaults; `parse_origin` reduces its result to a
 * comparable origin, and `check_base_url` builds on that and on `is_loopback_host` to accept or
 * refuse a configured address. `resolve_url` and `percent_encode` stand apart. No state is kept
 * between calls.
 */
#include "dxtrade/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace ztx::dxtrade {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 0x7F would be as plain char.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A part that is absent and one that fails to read both come back empty, and callers put a default
// in its place. The text is allocated by libcurl, so it is copied and then released with
// curl_free.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::expected<UrlParts, std::string> split_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return std::unexpected("out of memory");
  std::string copy(text);
  // The flag lets schemes through that this libcurl was not built with, such as ws and wss;
  // `parse_origin` decides later which ones count.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(curl_url_strerror(rc));
  UrlParts parts;
  parts.scheme = lower(url_part(url.get(), CURLUPART_SCHEME));
  parts.host = url_part(url.get(), CURLUPART_HOST);
  // "[::1]" becomes "::1", the bare form that address functions expect.
  if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  if (parts.host.empty()) return std::unexpected("no host");
  parts.port = url_part(url.get(), CURLUPART_PORT);
  if (parts.port.empty()) {
    parts.port = (parts.scheme == "https" || parts.scheme == "wss") ? "443" : "80";
  }
  auto after_scheme = text.find("://");
  std::string_view rest = after_scheme == std::string_view::npos ? text : text.substr(after_scheme + 3);
  parts.authority = std::string(rest.substr(0, rest.find_first_of("/?#")));
  parts.target = url_part(url.get(), CURLUPART_PATH);
  if (parts.target.empty()) parts.target = "/";
  std::string query = url_part(url.get(), CURLUPART_QUERY);
  if (!query.empty()) parts.target += "?" + query;
  return parts;
}

std::expected<std::string, std::string> resolve_url(std::string_view base,
                                                    std::string_view location) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return std::unexpected("out of memory");
  std::string b(base);
  std::string l(location);
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK) {
    rc = curl_url_set(url.get(), CURLUPART_URL, l.c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  if (rc != CURLUE_OK) return std::unexpected(curl_url_strerror(rc));
  return url_part(url.get(), CURLUPART_URL);
}

std::expected<Origin, std::string> parse_origin(std::string_view text) {
  auto parts = split_url(text);
  if (!parts) return std::unexpected(parts.error());
  Origin origin;
  if (parts->scheme == "http" || parts->scheme == "ws") {
    origin.scheme = "http";
  } else if (parts->scheme == "https" || parts->scheme == "wss") {
    origin.scheme = "https";
  } else {
    return std::unexpected(fmt::format("unsupported scheme \"{}\"", parts->scheme));
  }
  origin.host = lower(parts->host);
  // libcurl has already refused ports that are not numbers up to 65535, so the conversion neither
  // throws nor truncates.
  origin.port = static_cast<std::uint16_t>(std::stoul(parts->port));
  return origin;
}

bool is_loopback_host(std::string_view host) {
  std::string h = lower(host);
  if (h == "localhost" || h == "[::1]" || h == "::1") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

std::string trim_base_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url);
}

Result<Origin> check_base_url(std::string_view base_url) {
  std::string lowered = lower(base_url.substr(0, 8));
  if (!lowered.starts_with("https://") && !lowered.starts_with("http://")) {
    return fail(Error::config(
        fmt::format("base_url \"{}\" must start with https:// (http:// only for this machine)",
                    base_url)));
  }
  auto origin = parse_origin(base_url);
  if (!origin) {
    return fail(Error::config(fmt::format("Invalid base_url \"{}\": {}", base_url, origin.error())));
  }
  if (origin->scheme == "http" && !is_loopback_host(origin->host)) {
    return fail(Error::config(fmt::format(
        "base_url \"{}\" would send the login unencrypted to another machine; use https://",
        base_url)));
  }
  return *origin;
}

std::string percent_encode(std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    // Spelled-out ranges keep the result independent of the locale, unlike isalnum.
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high four bits give the first digit, the low four the second: a space, 0x20, becomes
      // "%20". With a signed char the shift could give a negative index.
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
  return out;
}

}  // namespace ztx::dxtrade
