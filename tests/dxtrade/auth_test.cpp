/*
 * Pins down three pieces of the web login: how cookies from responses become a Cookie header, how
 * the CSRF token is cut out of a page, and which headers go with each kind of request. Header
 * lists are compared whole, so order counts as much as content.
 */
#include "dxtrade/auth.hpp"

#include <gtest/gtest.h>

namespace ztx::dxtrade {
namespace {

// A later cookie replaces one of the same name, and a piece without an equals sign is ignored.
// Only the first equals sign separates name from value, so B=x=y keeps x=y as its value; an empty
// value is kept.
TEST(CookieJar, KeepsTrimmedNameAndValueAndDropsAttributes) {
  struct Case {
    std::vector<std::string> set_cookies;
    std::string header;
  };
  const Case cases[] = {
      {{"  SID  =  abc  ; Path=/; HttpOnly"}, "SID=abc"},
      {{"SID=abc", "SID=def; Secure"}, "SID=def"},
      {{"novalue; Path=/"}, ""},
      {{"A=1", "flag", "B=x=y; Max-Age=5"}, "A=1; B=x=y"},
      {{"EMPTY=; Path=/"}, "EMPTY="},
      {{}, ""},
  };
  for (const auto& c : cases) {
    CookieJar jar;
    HttpResponse response;
    response.set_cookies = c.set_cookies;
    jar.merge_from_response(response);
    EXPECT_EQ(jar.to_header_string(), c.header);
  }
}

// The search runs on from the csrf name past the end of its tag, so the content attribute of a
// later tag is taken. Content that stands before the name or has no closing quote gives an empty
// token.
TEST(Csrf, TakesTheContentAfterTheFirstCsrfName) {
  struct Case {
    const char* page;
    const char* token;
  };
  const Case cases[] = {
      {R"(<meta name="csrf" content="tok-1">)", "tok-1"},
      {R"(<meta name="other" content="x"><meta name="csrf" content="tok-2">)", "tok-2"},
      {R"(<meta name="csrf" data-x="1" content="tok-3">)", "tok-3"},
      {R"(<meta name="csrf"><meta content="later">)", "later"},
      {R"(<meta name="csrf">)", ""},
      {R"(<meta content="tok" name="csrf">)", ""},
      {R"(<meta name="csrf" content="unterminated)", ""},
      {"<html></html>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_csrf(c.page), c.token) << c.page;
}

const HeaderList BROWSER_TAIL = {
    {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
    {"Sec-CH-UA-Mobile", "?0"},
    {"Sec-CH-UA-Platform", R"("Linux")"},
    {"Sec-Fetch-Dest", "empty"},
    {"Sec-Fetch-Mode", "cors"},
    {"Sec-Fetch-Site", "same-origin"},
    {"Origin", "https://dx.example.com"},
    {"Referer", "https://dx.example.com/"},
    {"Cookie", "A=1; B=2"},
};

// Headers special to a request go between X-Requested-With and the shared tail; an empty list
// gives the login set.
HeaderList xhr_headers(const HeaderList& inserted) {
  HeaderList headers = {
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
  };
  headers.insert(headers.end(), inserted.begin(), inserted.end());
  headers.insert(headers.end(), BROWSER_TAIL.begin(), BROWSER_TAIL.end());
  return headers;
}

TEST(HeaderSets, AreSentInTheBrowsersOrder) {
  EXPECT_EQ(BROWSER_TAIL[0].second.size(), 65u);
  const std::string base = "https://dx.example.com";
  EXPECT_EQ(login_headers(base, "A=1; B=2"), xhr_headers({}));
  EXPECT_EQ(switch_headers(base, "tok", "A=1; B=2"), xhr_headers({{"X-CSRF-Token", "tok"}}));
  EXPECT_EQ(api_headers(base, "tok", "trk", "A=1; B=2"),
            xhr_headers({{"X-CSRF-Token", "tok"}, {"X-Atmosphere-tracking-id", "trk"}}));
  // The page set takes three browser headers from the tail by index, so the tail's order matters
  // here too.
  HeaderList page = {
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
       "image/apng,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      BROWSER_TAIL[0],
      BROWSER_TAIL[1],
      BROWSER_TAIL[2],
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
  EXPECT_EQ(page_headers(), page);
}

}  // namespace
}  // namespace ztx::dxtrade
