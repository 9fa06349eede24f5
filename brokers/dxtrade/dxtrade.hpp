// The DXtrade connector's entry points: `connect`, which logs in, opens the push channel, picks
// the working account and applies the live-account guard, and `DxTradeHandle`, the session's
// request side (trading requests in handle.cpp). Called on the connection thread (connect) and
// then from any thread (the handle is safe to share; its cookie jar and account each sit behind
// their own mutex, never held together).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <stop_token>
#include <string>

#include "broker.hpp"
#include "config.hpp"
#include "credentials.hpp"
#include "dxtrade/auth.hpp"
#include "dxtrade/http.hpp"
#include "dxtrade/ws.hpp"

namespace ztx::dxtrade {

// Fixed waits of a connect; tests shorten them.
struct Timing {
  std::chrono::milliseconds switch_pause{2'000};  // after the account switch, before reopening
  ws::Timing ws;
};

// Logs in with the given login (tests and callers that already hold one). A stop requested from
// another thread ends the attempt within moments (a name look-up aside) with "Connection attempt
// stopped".
Result<BrokerSession> connect(const Config& config, const Credentials& login,
                              const Timing& timing = {}, std::stop_token stop = {});
// Logs in with the login in the key store.
Result<BrokerSession> connect(const Config& config, std::stop_token stop = {});

class DxTradeHandle : public BrokerHandle {
 public:
  DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                std::unique_ptr<HttpClient> agent, CookieJar cookies,
                std::optional<std::string> account_id);

  Result<std::string> place_order(const OrderRequest& order) override;
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_id) override;
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) override;
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
  Result<Instrument> get_instrument_info(const std::string& symbol) override;
  Result<void> switch_account(const std::string& account_id) override;
  Result<std::vector<std::string>> subscribe_quotes(const std::vector<std::string>& symbols) override;
  std::string broker_name() const override { return "dxtrade"; }
  std::string_view link_word() const override { return "DXtrade"; }
  // Twice the push channel's 60 s heartbeat.
  std::chrono::milliseconds stale_after() const override { return std::chrono::seconds(120); }
  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
  // Ends a request in progress at once (the trader is leaving) and refuses every later one.
  void disconnect() override;

  // The API header set with the current cookies, CSRF token and tracking id.
  HeaderList auth_headers() const;
  std::optional<std::string> account_id() const;
  const std::string& base_url() const { return base_url_; }
  const std::string& tracking_id() const { return tracking_id_; }

 private:
  HttpRequest api_request(std::string method, std::string url,
                          std::optional<std::string> body) const;
  Result<std::string> text_request(std::string method, std::string url,
                                   std::optional<std::string> body);

  const std::string base_url_;
  const std::string csrf_token_;
  const std::string tracking_id_;
  const std::unique_ptr<HttpClient> agent_;  // serialises its own requests

  mutable std::mutex cookies_mutex_;  // guards cookies_; never held with account_mutex_
  CookieJar cookies_;
  mutable std::mutex account_mutex_;  // guards account_id_; taken after cookies_mutex_ is released
  std::optional<std::string> account_id_;
  // Held for a whole subscription change, so two never interleave their requests; guards
  // quote_symbols_. Never held with the other two.
  std::mutex quotes_mutex_;
  std::set<std::string> quote_symbols_;  // the symbols the broker was last asked to follow
  std::set<std::string> looked_up_;      // the symbols whose instrument was looked up
};

}  // namespace ztx::dxtrade
