// DxTradeHandle: every trading and lookup request of a DXtrade session, sent with the API header
// set. Answers of trading requests are returned as text; their effects arrive as pushes.
#include <cstdlib>

#include <fmt/format.h>

#include "diag.hpp"
#include "dxtrade/dxtrade.hpp"
#include "dxtrade/record_decoders.hpp"
#include "dxtrade/requests.hpp"
#include "utf8.hpp"

namespace ztx::dxtrade {

namespace {

// Has the signature `report` takes for its writer, so an answer can be logged only when debugging
// is on.
void debug_line(const std::string& line) {
  if (debug_enabled()) diag_line(line);
}

// One line about an answer whose body nobody needs: its first 500 characters, or the failure.
void report(const Result<HttpResponse>& answer, std::string_view ok_prefix,
            std::string_view failed_prefix, void (*write)(const std::string&)) {
  if (answer) {
    write(fmt::format("{}{}", ok_prefix, first_chars(answer->body, 500)));
  } else {
    write(fmt::format("{}{}", failed_prefix, answer.error().message));
  }
}

// The writer for `report` when the line must appear whether or not debugging is on.
void always(const std::string& line) { diag_line(line); }

// Same wording as read_json, so JSON of the wrong shape reads to the user like JSON that does not
// parse.
std::string json_error(const Error& error) {
  return fmt::format("Failed to read JSON: {}", error.message);
}

}  // namespace

DxTradeHandle::DxTradeHandle(std::string base_url, std::string csrf_token,
                             std::string tracking_id, std::unique_ptr<HttpClient> agent,
                             CookieJar cookies, std::optional<std::string> account_id)
    : base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      agent_(std::move(agent)),
      cookies_(std::move(cookies)),
      account_id_(std::move(account_id)) {}

// Takes cookies_mutex_, which is not recursive, so it must not be called with that mutex held. It
// returns a list of its own, and the lock is gone before the request is sent. While switch_account
// runs, callers wait here and then get the cookies it left.
HeaderList DxTradeHandle::auth_headers() const {
  std::lock_guard lock(cookies_mutex_);
  return api_headers(base_url_, csrf_token_, tracking_id_, cookies_.to_header_string());
}

std::optional<std::string> DxTradeHandle::account_id() const {
  std::lock_guard lock(account_mutex_);
  return account_id_;
}

// Headers are built anew for each request, so a cookie changed by an account switch is in the next
// one. No deadline is set; place_order adds one to its pre-check.
HttpRequest DxTradeHandle::api_request(std::string method, std::string url,
                                       std::optional<std::string> body) const {
  return {std::move(method), std::move(url), auth_headers(), std::move(body)};
}

// A status of 400 or more arrives as an error through send_ok, so text that is returned belongs to
// an answer below 400.
Result<std::string> DxTradeHandle::text_request(std::string method, std::string url,
                                                std::optional<std::string> body) {
  auto answer = agent_->send_ok(api_request(std::move(method), std::move(url), std::move(body)));
  if (!answer) return fail(answer.error());
  return std::move(answer->body);
}

// Posts the same body twice: first to the pre-check, whose verdict is only logged, then as the
// order itself. `send_by` limits when the order may leave, so it is tested before the pre-check
// and again after it. Without a `send_by`, the order follows the pre-check whatever came of that.
Result<std::string> DxTradeHandle::place_order(const OrderRequest& request) {
  OrderFields order{
      .account_id = account_id().value_or(""),
      .symbol = request.symbol,
      .side = std::string(to_string(request.side)),
      .quantity = request.quantity,
      .order_type = std::string(to_string(request.kind)),
      .limit_price = request.limit_price,
      .time_in_force = std::string(to_string(request.tif)),
      // A closing order must reduce the position: sent as opening, a hedging account would
      // open the opposite one beside it.
      .position_effect = request.purpose == OrderPurpose::Close
                             ? std::optional<std::string>("CLOSING")
                             : std::nullopt,
      .instrument_id = request.instrument_id
                           ? std::optional<std::string>(std::to_string(*request.instrument_id))
                           : std::nullopt,
  };
  // Built once, so the pre-check and the order carry the same request id and the same fields.
  std::string body = order_body(order, request_id(tracking_id_));
  diag_line(fmt::format("[order] payload: {}", body));

  const auto& deadline = request.send_by;
  // Already too late: neither the pre-check nor the order is sent.
  if (deadline && deadline->passed()) return fail(not_sent_in_time(*deadline));
  std::string check_url = base_url_ + "/api/prospectiveMetrics/orders/single";
  diag_line(fmt::format("[order] POST {} (pre-check)", check_url));
  // `body` is copied here because the order below still needs it.
  HttpRequest check = api_request("POST", check_url, body);
  // The pre-check may take the order's time to leave, no more.
  if (deadline) check.deadline = deadline->at;
  auto checked = agent_->send_ok(check);
  report(checked, "[order] pre-check response: ", "[order] pre-check failed (continuing): ",
         always);
  // A pre-check that failed at once lets the order go; one that ate the time holds it back.
  if (deadline && deadline->passed()) {
    diag_line("[order] not sent: the pre-check took the order's time to leave");
    // Both results mean the order never left. The first says the pre-check was answered but too
    // late, the second that it failed and used up the time.
    return fail(checked ? not_sent_in_time(*deadline) : not_sent_unchecked(*deadline));
  }

  std::string order_url = base_url_ + "/api/orders/single";
  diag_line(fmt::format("[order] POST {} (order)", order_url));
  return text_request("POST", order_url, std::move(body));
}

// Works on the account the caller names, which need not be the handle's working account. Both ids
// are percent-encoded so that a character such as `&` cannot split the query.
Result<std::string> DxTradeHandle::cancel_order(const std::string& account_id,
                                                const std::string& order_id) {
  return text_request("DELETE",
                      fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url_,
                                  percent_encode(account_id), percent_encode(order_id)),
                      std::nullopt);
}

Result<std::string> DxTradeHandle::close_position(const std::string& position_code,
                                                  const std::string& symbol) {
  // The account is the handle's current one, read under its lock. The request id comes from a new
  // UUID for each call, where place_order derives its own from the session's tracking id.
  std::string body =
      close_body(account_id(), position_code, symbol, request_id(random_uuid().text()));
  return text_request("POST", base_url_ + "/api/positions/close", std::move(body));
}

// Strict about shape, lenient about absence: a missing `suggests` gives an empty list and a
// missing or null field keeps its default, but one entry of the wrong type fails the whole search.
Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string& query) {
  auto answer = agent_->send_ok(api_request(
      "GET", fmt::format("{}/api/suggest?text={}", base_url_, percent_encode(query)),
      std::nullopt));
  if (!answer) return fail(answer.error());
  auto json = read_json(*answer);
  if (!json) return fail(json.error());
  std::vector<SymbolSuggest> suggestions;
  if (!json->is_object()) return fail(Error::io(json_error(Error::json("expected an object"))));
  auto list = json->find("suggests");
  if (list == json->end()) return suggestions;
  if (!list->is_array()) {
    return fail(Error::io(json_error(Error::json("`suggests` is not an array"))));
  }
  for (const auto& item : *list) {
    if (!item.is_object()) return fail(Error::io(json_error(Error::json("a suggestion is not an object"))));
    SymbolSuggest suggestion;
    auto id = item.find("id");
    // Unlike the three fields below, the id is not required to be a string; value_to_string turns
    // what came into text.
    if (id != item.end() && !id->is_null()) suggestion.id = value_to_string(*id);
    // Each key is paired with a pointer into this round's `suggestion`, so the fields must be
    // filled before it is moved into the list.
    for (auto [key, field] : {std::pair{"name", &suggestion.name},
                              std::pair{"description", &suggestion.description},
                              std::pair{"type", &suggestion.type}}) {
      auto value = item.find(key);
      if (value == item.end() || value->is_null()) continue;
      if (!value->is_string()) {
        return fail(Error::io(json_error(Error::json(fmt::format("`{}` is not a string", key)))));
      }
      *field = value->get<std::string>();
    }
    suggestions.push_back(std::move(suggestion));
  }
  return suggestions;
}

// A failed request hands its error on as it is, which matters to subscribe_quotes: it reads
// `not_found` from it to tell an unknown symbol from other failures.
Result<Instrument> DxTradeHandle::get_instrument_info(const std::string& symbol) {
  auto answer = agent_->send_ok(api_request(
      "GET",
      fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                  base_url_, percent_encode(symbol)),
      std::nullopt));
  if (!answer) return fail(answer.error());
  auto instrument = decode_instrument(std::string_view(answer->body));
  if (!instrument) return fail(Error::io(json_error(instrument.error())));
  return instrument;
}

Result<void> DxTradeHandle::switch_account(const std::string& account_id) {
  {
    // Held for the whole request so that two switches never interleave their cookie updates.
    std::lock_guard lock(cookies_mutex_);
    auto switched = auth::switch_account(*agent_, base_url_, csrf_token_, account_id, cookies_);
    // On failure account_id_ keeps the old account, so orders go on naming the one that was in
    // use.
    if (!switched) return switched;
  }
  std::lock_guard lock(account_mutex_);
  account_id_ = account_id;
  return ok();
}

// `symbols` is the whole list wanted from now on, not an addition. If A and B are followed and B,
// C, C is given, `added` becomes C and `removed` becomes A. The result holds only symbols found
// unknown during this call; a failed subscription request is logged and not returned.
Result<std::vector<std::string>> DxTradeHandle::subscribe_quotes(
    const std::vector<std::string>& symbols) {
  // Kept through the requests and look-ups below, so a second caller waits until this change is
  // complete.
  std::lock_guard lock(quotes_mutex_);
  // In the order given, each once: the broker is asked for what changed, never twice for one.
  std::vector<std::string> added;
  std::set<std::string> wanted;
  for (const std::string& symbol : symbols) {
    if (!wanted.insert(symbol).second) continue;
    if (!quote_symbols_.contains(symbol)) added.push_back(symbol);
  }
  std::vector<std::string> removed;
  for (const std::string& symbol : quote_symbols_) {
    if (!wanted.contains(symbol)) removed.push_back(symbol);
  }
  if (added.empty() && removed.empty()) return std::vector<std::string>{};
  // `wanted` is moved from here on. The set records what the broker is asked for, not what it
  // confirmed, since the answers below are only logged.
  quote_symbols_ = std::move(wanted);

  // Skipped when symbols are only removed; the market data request below covers both directions.
  if (!added.empty()) {
    std::string instruments_url = base_url_ + "/api/instruments/subscribeInstrumentSymbols";
    std::string instruments_body = nlohmann::json{{"instruments", added}}.dump();
    debug_line(fmt::format("[instruments] PUT {} body={}", instruments_url, instruments_body));
    report(agent_->send_ok(api_request("PUT", instruments_url, instruments_body)),
           "[instruments] subscribe response: ", "[instruments] subscribe failed: ", debug_line);
  }

  std::string quotes_url = base_url_ + "/api/marketdata";
  // ordered_json writes the keys in the order given here, where plain nlohmann::json would sort
  // them.
  nlohmann::ordered_json quotes = {{"symbolsToAdd", added}, {"symbolsToRemove", removed}};
  std::string quotes_body = quotes.dump();
  debug_line(fmt::format("[quotes] PUT {} body={}", quotes_url, quotes_body));
  report(agent_->send_ok(api_request("PUT", quotes_url, quotes_body)),
         "[quotes] marketdata subscribe response: ", "[quotes] marketdata subscribe failed: ",
         debug_line);

  // The subscription answers the same for a symbol the broker does not know: only its
  // instrument look-up tells, once per symbol and connection. An unknown one stays in the set,
  // so it is never asked for again.
  std::vector<std::string> unknown;
  for (const std::string& symbol : added) {
    // Marked before the look-up, so a symbol removed and added again later causes no second one,
    // whatever the first returned.
    if (!looked_up_.insert(symbol).second) continue;
    auto found = get_instrument_info(symbol);
    // Other failures, such as a time-out, say nothing about the symbol and are not reported as
    // unknown.
    if (!found && found.error().not_found) unknown.push_back(symbol);
  }
  return unknown;
}

// Returns success even when the request fails: the failure goes to the debug log alone. The body
// is an empty string rather than nullopt, so the request has a body of no length.
Result<void> DxTradeHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  std::string url =
      fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url_, from_ms, to_ms);
  debug_line(fmt::format("[orders] POST {}", url));
  auto answer = agent_->send_ok(api_request("POST", url, std::string()));
  if (answer) {
    debug_line("[orders] historyToOrders request accepted");
  } else {
    debug_line(fmt::format("[orders] historyToOrders failed: {}", answer.error().message));
  }
  return ok();
}

// Takes none of the handle's locks, so it gets through while another thread holds one during a
// request, such as a subscription change.
void DxTradeHandle::disconnect() { agent_->interrupt(); }

}  // namespace ztx::dxtrade
