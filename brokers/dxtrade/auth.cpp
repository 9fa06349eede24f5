/*
 * Builds the requests that open a DXtrade web session and reads their answers. The requests are
 * linked by one CookieJar: load_login_page fills it and yields the CSRF token, login sends those
 * cookies and merges the new ones, and switch_account needs both the cookies and the token. The
 * header sets share their fragments, so the sending order is fixed in one place. Failures come
 * back as Result errors, with a refused login kept apart from transport and status errors.
 */
#include "dxtrade/auth.hpp"

#include <fmt/format.h>

#include "diag.hpp"
#include "utf8.hpp"

namespace ztx::dxtrade {

namespace {

constexpr std::string_view ACCEPT_LANGUAGE = "en-US,en;q=0.9";
constexpr std::string_view ACCEPT_ENCODING = "gzip, deflate, br, zstd";
constexpr std::string_view SEC_CH_UA =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
constexpr std::string_view SEC_CH_UA_MOBILE = "?0";
constexpr std::string_view SEC_CH_UA_PLATFORM = R"("Linux")";

// Returns a view into the caller's text, valid only while that text lives; a text of nothing but
// blanks gives an empty view.
std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

HeaderList client_hints() {
  return {
      {"Sec-CH-UA", std::string(SEC_CH_UA)},
      {"Sec-CH-UA-Mobile", std::string(SEC_CH_UA_MOBILE)},
      {"Sec-CH-UA-Platform", std::string(SEC_CH_UA_PLATFORM)},
  };
}

void append(HeaderList& to, const HeaderList& more) { to.insert(to.end(), more.begin(), more.end()); }

// The login set with the given headers inserted right after X-Requested-With.
HeaderList browser_xhr_headers(std::string_view base, std::string_view cookie,
                               const HeaderList& after_requested_with) {
  HeaderList headers{
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", std::string(ACCEPT_LANGUAGE)},
      {"Accept-Encoding", std::string(ACCEPT_ENCODING)},
      {"X-Requested-With", "XMLHttpRequest"},
  };
  // An empty list adds nothing here, which is how login_headers gets the set without a token.
  append(headers, after_requested_with);
  append(headers, client_hints());
  append(headers, {
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", std::string(base)},
      {"Referer", std::string(base) + "/"},
      {"Cookie", std::string(cookie)},
  });
  return headers;
}

}  // namespace

void CookieJar::merge_from_response(const HttpResponse& response) {
  for (const auto& value : response.set_cookies) merge(value);
}

// Cuts at the first semicolon, then splits at the first equals sign, so a value may contain one
// itself: "sid=a=b; Path=/" stores a=b under sid. Without a semicolon, find returns npos and
// substr keeps the whole text.
void CookieJar::merge(std::string_view set_cookie) {
  std::string_view pair = set_cookie.substr(0, set_cookie.find(';'));
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  entries_[std::string(trim(pair.substr(0, eq)))] = std::string(trim(pair.substr(eq + 1)));
}

std::string CookieJar::to_header_string() const {
  std::string out;
  // The map iterates sorted by name, so the header follows the names and not the order in which
  // cookies arrived.
  for (const auto& [name, value] : entries_) {
    if (!out.empty()) out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

// A plain text search, not HTML parsing: it finds the name attribute, then the first content
// attribute after it, and copies up to the closing quote. The name therefore has to come before
// the content in the tag, and entities are returned undecoded.
std::string extract_csrf(std::string_view page) {
  auto name = page.find(R"(name="csrf")");
  if (name == std::string_view::npos) return {};
  constexpr std::string_view CONTENT = R"(content=")";
  auto content = page.find(CONTENT, name);
  if (content == std::string_view::npos) return {};
  auto start = content + CONTENT.size();
  auto end = page.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(page.substr(start, end - start));
}

// Carries no Cookie, Origin or Referer, so the set is the same whatever the jar holds.
HeaderList page_headers() {
  HeaderList headers{
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,"
       "*/*;q=0.8"},
      {"Accept-Language", std::string(ACCEPT_LANGUAGE)},
      {"Accept-Encoding", std::string(ACCEPT_ENCODING)},
  };
  append(headers, client_hints());
  append(headers, {
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  });
  return headers;
}

HeaderList login_headers(std::string_view base, std::string_view cookie) {
  return browser_xhr_headers(base, cookie, {});
}

HeaderList api_headers(std::string_view base, std::string_view csrf, std::string_view tracking_id,
                       std::string_view cookie) {
  return browser_xhr_headers(
      base, cookie,
      {{"X-CSRF-Token", std::string(csrf)}, {"X-Atmosphere-tracking-id", std::string(tracking_id)}});
}

HeaderList switch_headers(std::string_view base, std::string_view csrf, std::string_view cookie) {
  return browser_xhr_headers(base, cookie, {{"X-CSRF-Token", std::string(csrf)}});
}

namespace {

// What a refused login answer says, on one line: the server's own message when it gives one
// (`loginInfoTO.errorMessage` or `.reason`, a top-level `errorMessage` or `message`), else the
// whole answer.
// Invalid UTF-8 is shown replaced rather than not at all.
std::string refusal_text(std::string_view body) {
  // The false turns parse exceptions off: a body that is not JSON becomes a discarded value, which
  // the object tests below reject, so the raw text is shown in the end.
  const Json json = Json::parse(body, nullptr, false);
  auto said = [](const Json& object, const char* key) -> std::optional<std::string> {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string() || found->get<std::string>().empty()) {
      return std::nullopt;
    }
    return found->get<std::string>();
  };
  // The first usable text wins, in the order of the lines below. Missing, empty and non-string
  // members all count as absent, so an empty errorMessage still lets a filled reason through.
  std::optional<std::string> message;
  // On a const value operator[] requires the key to exist, hence the contains test first.
  if (json.is_object() && json.contains("loginInfoTO")) message = said(json["loginInfoTO"], "errorMessage");
  if (!message) message = said(json, "errorMessage");
  if (!message && json.is_object() && json.contains("loginInfoTO")) message = said(json["loginInfoTO"], "reason");
  if (!message) message = said(json, "message");
  if (message) return one_line(*message);
  if (json.is_discarded()) return one_line(body);
  return one_line(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

namespace auth {

// A page without the token still succeeds, with an empty string, so the caller has to tell that
// case apart itself.
Result<std::string> load_login_page(HttpClient& client, std::string_view base, CookieJar& jar) {
  auto page = client.send_ok({"GET", std::string(base), page_headers(), std::nullopt});
  if (!page) return fail(page.error());
  jar.merge_from_response(*page);
  return extract_csrf(page->body);
}

Result<void> login(HttpClient& client, std::string_view base, std::string_view username,
                   std::string_view password, CookieJar& jar) {
  // Members in this order, and the writer must not reorder them.
  nlohmann::ordered_json body;
  body["password"] = password;
  body["username"] = username;
  std::string text;
  // With its default error handler dump throws on a string that is not valid UTF-8, so such
  // credentials stop here before any request is sent.
  try {
    text = body.dump();
  } catch (const nlohmann::json::exception&) {
    // The library's message quotes the offending byte and its place: it must not reach a log.
    return fail(Error::login("Login failed: the stored username or password is not UTF-8 text"));
  }
  const std::string url = std::string(base) + "/api/auth/login";
  auto answer =
      client.send({"POST", url, login_headers(base, jar.to_header_string()), std::move(text)});
  if (!answer) return fail(answer.error());
  // A refusal of the login itself, not of the way there: trying again cannot help.
  if (answer->status == 401 || answer->status == 403) {
    return fail(Error::login(fmt::format("Login failed: {}", refusal_text(answer->body))));
  }
  // 401 and 403 have already returned, so this takes the remaining statuses from 400 up.
  if (answer->status >= 400) return fail(Error::http_status(answer->status, url, answer->body));
  // Merged before the body is judged, so the jar can change even when the login is then refused.
  jar.merge_from_response(*answer);
  auto json = read_json(*answer);
  if (!json) return fail(json.error());
  // Both pointers point into json, and null stands for a missing member. A body that is not an
  // object makes contains false, so it ends as a refusal instead of throwing.
  const auto* info = json->contains("loginInfoTO") && json->at("loginInfoTO").is_object()
                         ? &json->at("loginInfoTO")
                         : nullptr;
  const auto* successful = info && info->contains("successful") ? &info->at("successful") : nullptr;
  // The type is tested before get, which would throw on a non-boolean; the text "true" does not
  // count as success.
  if (successful && successful->is_boolean() && successful->get<bool>()) return ok();
  return fail(Error::login(fmt::format("Login failed: {}", refusal_text(answer->body))));
}

Result<void> switch_account(HttpClient& client, std::string_view base, std::string_view csrf,
                            std::string_view account_id, CookieJar& jar) {
  // Encoding keeps an ampersand or space in the account id from breaking the query.
  std::string url =
      fmt::format("{}/api/accounts/switch?accountId={}", base, percent_encode(account_id));
  auto answer = client.send(
      {"POST", url, switch_headers(base, csrf, jar.to_header_string()), std::string()});
  if (!answer) {
    // An answer whose body broke off still counts as an answer.
    if (answer.error().kind == Error::Kind::Io) return ok();
    return fail(answer.error());
  }
  // Runs before the status test, so cookies of an error answer are kept too, unlike in login.
  jar.merge_from_response(*answer);
  if (answer->status >= 400) {
    diag_line(fmt::format("[auth] switch_account got {} for account {}: {}", answer->status,
                          account_id, answer->body));
  }
  return ok();
}

}  // namespace auth
}  // namespace ztx::dxtrade
