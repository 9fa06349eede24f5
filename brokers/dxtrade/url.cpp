/*
 * Splits, resolves and checks URLs and percent-encodes text. The cut function does the parsing and
 * yields views into its input; split_url copies them into owned parts with defaults filled in, and
 * resolve_url uses them to apply a redirect or link to a base. An origin is built from split_url,
 * and the base URL check adds the rule that plain http may go to this machine alone.
 */
#include "dxtrade/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace ztx::dxtrade {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An absolute URL cut at its RFC 3986 delimiters; every piece a view into the text.
struct Pieces {
  std::string_view scheme;
  std::string_view authority;  // userinfo@host:port
  std::string_view host;       // with the brackets of an IPv6 address
  std::string_view port;
  std::string_view path;
  std::string_view query;  // without "?"
  // Tells "/a?" from "/a": both have an empty query, but the first keeps its question mark.
  bool has_query = false;
};

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// The views are valid as long as the caller's text is. Scheme, host presence and port are checked;
// the characters of the host, path and query are not.
std::expected<Pieces, std::string> cut(std::string_view text) {
  Pieces p;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon))) {
    return std::unexpected("no scheme");
  }
  p.scheme = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::unexpected("no host");
  rest.remove_prefix(2);
  rest = rest.substr(0, rest.find('#'));
  auto authority_end = rest.find_first_of("/?");
  p.authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  auto question = rest.find('?');
  p.path = rest.substr(0, question);
  if (question != std::string_view::npos) {
    p.query = rest.substr(question + 1);
    p.has_query = true;
  }
  // Without an "@" rfind gives npos, and adding 1 wraps to 0, which keeps the whole authority.
  // With several, the host starts after the last one.
  std::string_view host_port = p.authority.substr(p.authority.rfind('@') + 1);
  if (host_port.starts_with('[')) {
    auto close = host_port.find(']');
    if (close == std::string_view::npos) return std::unexpected("bad IPv6 address");
    p.host = host_port.substr(0, close + 1);
    std::string_view after = host_port.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::unexpected("bad IPv6 address");
    if (!after.empty()) p.port = after.substr(1);
  } else {
    // The first colon ends the host, so "h:1:2" has the port "1:2", which the number check below
    // refuses.
    auto port_colon = host_port.find(':');
    p.host = host_port.substr(0, port_colon);
    if (port_colon != std::string_view::npos) p.port = host_port.substr(port_colon + 1);
  }
  if (p.host.empty() || p.host == "[]") return std::unexpected("no host");
  // An empty port, as in "h:", passes and later gets the scheme's default.
  if (!p.port.empty()) {
    unsigned number = 0;
    auto [end, ec] = std::from_chars(p.port.data(), p.port.data() + p.port.size(), number);
    if (ec != std::errc() || end != p.port.data() + p.port.size() || number > 65535) {
      return std::unexpected("port is not a number between 0 and 65535");
    }
  }
  return p;
}

// RFC 3986 5.2.4: "." and ".." segments folded away, as browsers do before sending a path.
std::string remove_dot_segments(std::string_view path) {
  // Segments pile up and ".." drops the latest: "/a/./b/../c" becomes "/a/c". A ".." with nothing
  // left to drop is ignored, so "/../x" gives "/x". Empty segments count as ordinary ones, which
  // preserves "/a//b".
  std::vector<std::string_view> kept;
  bool leading_slash = path.starts_with('/');
  if (leading_slash) path.remove_prefix(1);
  bool trailing_slash = false;
  while (true) {
    auto slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      // A path that ends in a dot segment names a directory: "/a/b/.." becomes "/a/". A later
      // ordinary segment clears the flag.
      trailing_slash = true;
    } else if (segment == ".") {
      trailing_slash = true;
    } else {
      kept.push_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  std::string out = leading_slash ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  if (trailing_slash && !out.ends_with('/')) out += '/';
  return out;
}

}  // namespace

std::expected<UrlParts, std::string> split_url(std::string_view text) {
  auto pieces = cut(text);
  if (!pieces) return std::unexpected(pieces.error());
  UrlParts parts;
  parts.scheme = lower(pieces->scheme);
  parts.host = std::string(pieces->host);
  // Reading the first character is allowed because cut refuses an empty host.
  if (parts.host.front() == '[') parts.host = parts.host.substr(1, parts.host.size() - 2);
  parts.port = std::string(pieces->port);
  if (parts.port.empty()) {
    parts.port = (parts.scheme == "https" || parts.scheme == "wss") ? "443" : "80";
  }
  parts.authority = std::string(pieces->authority);
  parts.target = pieces->path.empty() ? "/" : remove_dot_segments(pieces->path);
  if (pieces->has_query) {
    parts.target += '?';
    parts.target += pieces->query;
  }
  return parts;
}

std::expected<std::string, std::string> resolve_url(std::string_view base,
                                                    std::string_view location) {
  auto from = cut(base);
  if (!from) return std::unexpected(from.error());
  location = location.substr(0, location.find('#'));
  auto colon = location.find(':');
  if (colon != std::string_view::npos && valid_scheme(location.substr(0, colon)) &&
      location.find_first_of("/?") > colon) {
    if (auto absolute = cut(location); !absolute) return std::unexpected(absolute.error());
    return std::string(location);
  }
  std::string scheme = lower(from->scheme);
  if (location.starts_with("//")) {
    std::string absolute = scheme + ":" + std::string(location);
    if (auto checked = cut(absolute); !checked) return std::unexpected(checked.error());
    return absolute;
  }
  // The base's user info and port are carried over along with the host.
  std::string out = scheme + "://" + std::string(from->authority);
  auto question = location.find('?');
  std::string_view path = location.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view()
                                                               : location.substr(question);
  if (path.empty()) {
    // "?q" keeps the base path; an empty reference is the base itself.
    out += from->path.empty() ? "/" : remove_dot_segments(from->path);
    if (question != std::string_view::npos) {
      out += query;
    } else if (from->has_query) {
      out += "?" + std::string(from->query);
    }
    return out;
  }
  if (path.starts_with('/')) {
    out += remove_dot_segments(path);
  } else {
    // Keeps everything up to the last slash. If the base has no path, rfind's npos plus 1 is 0,
    // the directory is empty and the merge starts from "/".
    std::string_view directory = from->path.substr(0, from->path.rfind('/') + 1);
    std::string merged = directory.empty() ? "/" : std::string(directory);
    out += remove_dot_segments(merged + std::string(path));
  }
  // This view still includes its "?", unlike the query held in Pieces, so nothing is added
  // between.
  out += query;
  return out;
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
  // The conversion cannot throw or truncate: the port is a default or was checked by cut to be at
  // most 65535.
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

// Works byte by byte, so a space becomes "%20" and a two-byte UTF-8 letter two escapes. "/" and
// "%" are escaped as well: pass single components, not whole paths, and encode them once.
std::string percent_encode(std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
  return out;
}

}  // namespace ztx::dxtrade
