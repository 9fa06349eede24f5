/*
 * Sends HTTP requests over one reused libcurl handle and hands back the final answer. `send` holds
 * the lock and loops over `perform_once`, which resets the per-request state, runs a single
 * transfer and reports a redirect target instead of following it; `send` then holds that target
 * against the home origin before the next hop. During a transfer the two callbacks fill the body
 * and cookie buffers in `Handle`, which are emptied before the next one. `send_ok` and `read_json`
 * sit on top and turn error statuses and malformed JSON into errors.
 */
#include "dxtrade/http.hpp"

#include <strings.h>

#include <cstdlib>

#include <curl/curl.h>
#include <fmt/format.h>

namespace ztx::dxtrade {

namespace {

// A long because curl_easy_setopt is variadic and reads this option as a long; an int here would
// be passed with the wrong width.
constexpr long CONNECT_TIMEOUT_S = 30;
constexpr int MAX_REDIRECTS = 5;

// curl_global_init must come before the first easy handle; the once_flag keeps clients created on
// several threads at once from running it twice.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may deliver the body in many pieces, so each is appended. Returning anything but the
// full byte count would make it abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// libcurl calls this with one header line at a time, not NUL-terminated, hence the string_view and
// the length check before strncasecmp. The name is matched without regard to case.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* cookies = static_cast<std::vector<std::string>*>(user);
  std::string_view line(data, size * count);
  constexpr std::string_view SET_COOKIE = "set-cookie:";
  if (line.starts_with("HTTP/")) {
    // A new answer (an interim 100 Continue, say): only the final one's cookies count.
    cookies->clear();
  } else if (line.size() > SET_COOKIE.size() &&
             strncasecmp(line.data(), SET_COOKIE.data(), SET_COOKIE.size()) == 0) {
    line.remove_prefix(SET_COOKIE.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    cookies->emplace_back(line);
  }
  return size * count;
}

// Keeps a header from spilling into further lines: a value of "a\r\nX: b" would add a second
// header, and a NUL would cut the line short at c_str(). The name may hold no ";" either, since
// "Name;" has a meaning of its own to curl.
bool sendable_header(const std::pair<std::string, std::string>& header) {
  const auto& [name, value] = header;
  if (name.empty() || name.find_first_of(":\r\n; \t") != std::string::npos) return false;
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// The curl handle keeps raw pointers to `error`, `body` and `set_cookies`, so this object must
// stay at one address for as long as `curl` is used. It lives on the heap, and moving the
// unique_ptr into the client does not move it.
struct HttpClient::Handle {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  std::string body;
  std::vector<std::string> set_cookies;

  ~Handle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(Origin home, std::unique_ptr<Handle> handle)
    : home_(std::move(home)), handle_(std::move(handle)) {}

// Defined here because destroying the unique_ptr needs the complete `Handle` type.
HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::create(Origin home) {
  global_init_once();
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (!handle->curl) return fail(Error::http("Failed to create the HTTP client"));
  CURL* c = handle->curl;
  // Keeps libcurl from using signals for its time-outs, which would be process-wide and unsuited
  // to a program with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, handle->error);
  curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
  // Redirects are followed in `send`, where each target is checked against the home origin.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy string makes libcurl ignore the proxy environment variables too; leaving the
  // option unset would let them apply.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Turns decoding on; the header itself is sent from the request's own list, in its place.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br, zstd");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl ignores these variables itself; honouring them lets a test or a company proxy add a
  // root without switching verification off. They add to the built-in system store.
  if (std::string file = env_or_empty("SSL_CERT_FILE"); !file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, file.c_str());
  }
  if (std::string dir = env_or_empty("SSL_CERT_DIR"); !dir.empty()) {
    curl_easy_setopt(c, CURLOPT_CAPATH, dir.c_str());
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &handle->body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &handle->set_cookies);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(home), std::move(handle)));
}

// Runs one request without following redirects. `redirect_to` is written only when the answer is a
// 3xx with a target, so the caller passes in an empty string. The caller must hold the lock, as
// the shared handle and its buffers are overwritten.
Result<HttpResponse> HttpClient::perform_once(const HttpRequest& request,
                                              std::string* redirect_to) {
  Handle& h = *handle_;
  CURL* c = h.curl;
  curl_slist_free_all(h.headers);
  h.headers = nullptr;
  for (const auto& header : request.headers) {
    if (!sendable_header(header)) {
      return fail(Error::http(
          fmt::format("Cannot send header {}: it holds a line break or other control character",
                      header.first)));
    }
    // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
    std::string line = header.second.empty() ? header.first + ";"
                                             : header.first + ": " + header.second;
    h.headers = curl_slist_append(h.headers, line.c_str());
  }
  // A header with nothing after the colon is removed by curl: this stops it from sending "Expect:
  // 100-continue" with larger bodies and waiting for an interim answer.
  h.headers = curl_slist_append(h.headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Options persist on the reused handle, so a verb such as DELETE left from the previous request
  // has to be cleared before the method is chosen.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  if (request.method == "GET" || (request.method == "DELETE" && !request.body)) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The size has to be set before COPYPOSTFIELDS, which then copies exactly that many bytes,
    // NULs included. The copy matters because `body` ends with this block, before the transfer
    // runs. A request without a body goes out with length 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  // Replaces just the method word. PUT, for instance, is sent with the POST set-up above, and
  // DELETE without a body with the GET set-up.
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  h.body.clear();
  h.set_cookies.clear();
  h.error[0] = '\0';

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    std::string text = h.error[0] ? h.error : curl_easy_strerror(rc);
    // With a status line in hand the failure lies in the body: the answer could not be read.
    if (status != 0) return fail(Error::io(text));
    return fail(Error::http(text));
  }
  HttpResponse response;
  response.status = status;
  response.url = request.url;
  response.set_cookies = std::move(h.set_cookies);
  response.body = std::move(h.body);
  char* location = nullptr;
  // With following switched off, libcurl reports here where it would have gone, with a relative
  // Location already made absolute. The text belongs to the handle, so it is copied out.
  if (status >= 300 && status < 400 &&
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    *redirect_to = location;
  }
  return response;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  // Held across all hops: the handle serves one transfer at a time, so other callers wait until
  // the whole redirect chain is done.
  std::lock_guard lock(mutex_);
  HttpRequest current = request;
  std::vector<std::string> cookies;
  for (int hop = 0;; ++hop) {
    std::string next;
    auto response = perform_once(current, &next);
    if (!response) return response;
    // Cookies set by intermediate redirects are kept as well, oldest first, and returned with the
    // final answer.
    cookies.insert(cookies.end(), response->set_cookies.begin(), response->set_cookies.end());
    if (next.empty()) {
      response->set_cookies = std::move(cookies);
      return response;
    }
    // Hops count from 0, so with a limit of 5 up to six requests go out; a redirect in the sixth
    // answer is the error.
    if (hop == MAX_REDIRECTS) {
      return fail(Error::http(fmt::format("Maximum ({}) redirects followed", MAX_REDIRECTS)));
    }
    auto target = parse_origin(next);
    if (!target || *target != home_) {
      return fail(Error::http(fmt::format("Refused redirect from {} to {}: it leaves {}://{}:{}",
                                          current.url, next, home_.scheme, home_.host,
                                          home_.port)));
    }
    long status = response->status;
    // 303 turns every method into GET, 301 and 302 only POST. Other redirects, such as 307 and
    // 308, repeat the same method and body.
    if (status == 303 || ((status == 301 || status == 302) && current.method == "POST")) {
      current.method = "GET";
      current.body.reset();
    }
    current.url = std::move(next);
  }
}

// Statuses below 400 pass as success, including a 3xx that named no target. The error carries the
// URL of the last hop, not the one first asked for.
Result<HttpResponse> HttpClient::send_ok(const HttpRequest& request) {
  auto response = send(request);
  if (response && response->status >= 400) {
    return fail(Error::http_status(response->status, response->url, response->body));
  }
  return response;
}

Result<Json> read_json(const HttpResponse& response) {
  auto json = parse_json_strict(response.body);
  if (!json) return fail(Error::io(fmt::format("Failed to read JSON: {}", json.error().message)));
  return json;
}

}  // namespace ztx::dxtrade
