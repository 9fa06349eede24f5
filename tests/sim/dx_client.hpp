// A browser-like client for the DXtrade door tests: plain HTTP requests with a cookie jar and the
// CSRF token of the login page, and a reader of the push channel that splits its length-prefixed
// frames into envelopes. Test code only; one thread per object.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ztx::sim::test {

struct HttpResult {
  int status = 0;
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class DxClient {
 public:
  explicit DxClient(std::uint16_t port) : port_(port) {}

  // Sends the jar's cookies and, once known, the CSRF token; takes the answer's cookies.
  HttpResult request(const std::string& method, const std::string& target,
                     const std::string& body = "");
  // Loads the login page (keeping its token) and logs in; returns the login answer.
  HttpResult login(const std::string& username, const std::string& password);

  std::map<std::string, std::string> jar;
  std::string csrf;
  bool send_csrf = true;

 private:
  std::uint16_t port_;
};

// One received envelope: its type, account id and body.
struct Envelope {
  std::string type;
  nlohmann::json account_id;
  nlohmann::json body;
};

class PushReader {
 public:
  PushReader(std::uint16_t port, const std::string& cookie_header);
  ~PushReader();
  bool connected() const { return connected_; }
  int upgrade_status() const { return upgrade_status_; }

  // The next text message as received, absent after `timeout`.
  std::optional<std::string> next_message(std::chrono::milliseconds timeout);
  // Envelopes in arrival order, skipping the other parts, until one of `type` arrives.
  std::optional<Envelope> next_of(const std::string& type,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<Envelope> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool connected_ = false;
  int upgrade_status_ = 0;
  std::vector<Envelope> pending_;
};

}  // namespace ztx::sim::test
