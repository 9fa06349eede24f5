/*
 * Puts the simulated broker behind DXtrade's web interface: HTTP requests enter at handle, pass
 * the session checks in route, and end as broker calls whose results are translated to JSON.
 * Broker changes travel the other way, through the registered Pusher to push and the WebSocket.
 * Several requests answer with little more than a status and deliver their data over that push
 * channel. mutex_ guards the sessions, the subscribed symbols, the current account and the push
 * time. It is never held across a locking broker call, because the broker calls the Pusher under
 * its own lock and the Pusher then takes mutex_; the opposite order could deadlock.
 */
#include "simulator/dxtrade_door.hpp"

#include <algorithm>
#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "dxtrade_server/frames.hpp"
#include "simulator/dxtrade_wire.hpp"

namespace ztx::sim {

namespace {

using nlohmann::json;

// Sessions a burst of page loads may open before the oldest are forgotten.
constexpr std::size_t kMaxSessions = 1000;

HttpReply json_reply(int status, const json& body) {
  return HttpReply{.status = status,
                   .headers = {{"Content-Type", "application/json;charset=UTF-8"}},
                   .body = body.dump()};
}

HttpReply error_reply(int status, std::string_view code, std::string_view text) {
  // nlohmann reads a braced list of pairs that each start with a string as an object, so this
  // becomes {"errorCode": ..., "description": ...} and not an array.
  return json_reply(status, {{"errorCode", code}, {"description", text}});
}

// What cannot be found is 404 and an order already final is 409. The default turns the other
// codes, such as BadQuantity or UnknownSymbol, into 400, and would do the same for a code added
// later.
HttpReply rejection_reply(const Rejection& r) {
  switch (r.code) {
    case Rejection::Code::UnknownOrder:
    case Rejection::Code::UnknownPosition: return error_reply(404, "NOT_FOUND", r.text);
    case Rejection::Code::OrderFinal: return error_reply(409, "ORDER_FINAL", r.text);
    default: return error_reply(400, "REJECTED", r.text);
  }
}

// Accepts text only if all of it is one number: "42" and "+42" give 42, while "", "42x" and a
// value beyond 64 bits give nullopt. from_chars takes a minus but no plus, hence the prefix
// removal.
std::optional<std::int64_t> to_int64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Path=/ makes the browser send the cookie to /client/connector as well as to the /api paths;
// HttpOnly hides it from page scripts.
std::string cookie_header(std::string_view name, std::string_view value) {
  return fmt::format("{}={}; Path=/; HttpOnly", name, value);
}

// Makes room before inserting, so a map never grows past kMaxSessions: at 1000 entries one is
// erased and the new one brings it back to 1000. The caller must hold mutex_. A login session
// dropped here gets 401 on its next request.
template <class Map>
void remember(Map& sessions, std::string key, std::string value) {
  if (sessions.size() >= kMaxSessions) sessions.erase(sessions.begin());
  sessions.emplace(std::move(key), std::move(value));
}

// How often a quiet push channel carries a heartbeat, as the greeting announces.
constexpr std::chrono::milliseconds kHeartbeatInterval{60000};

// The Atmosphere greeting: tracking id, heartbeat interval and padding, behind one length.
std::string handshake_frame(const std::string& tracking_id) {
  // The length counts the message without its own prefix. A 36-character UUID plus "|60000|X|" is
  // 45 characters, so the frame begins "45|".
  const std::string message =
      fmt::format("{}|{}|X|", tracking_id, kHeartbeatInterval.count());
  return fmt::format("{}|{}", message.size(), message);
}

// A missing key or a value that is no array gives an empty array, and elements that are not
// strings are skipped. Callers can therefore loop over the result and call get<std::string>()
// unchecked.
json strings_in(const json& body, const char* key) {
  auto it = body.find(key);
  json out = json::array();
  if (it == body.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v);
  }
  return out;
}

}  // namespace

// Its methods run on whichever thread changed the broker, with the broker's state lock held. They
// must not call a broker member that takes that lock, and time spent here holds up every other
// broker call.
class DxTradeDoor::Pusher final : public BrokerListener {
 public:
  explicit Pusher(DxTradeDoor& door) : door_(door) {}

  void on_quotes(const std::vector<Quote>& quotes) override {
    json body = json::array();
    bool quiet = false;
    {
      // The scope ends before the sends below because push and heartbeat lock mutex_ themselves.
      std::lock_guard lock(door_.mutex_);
      for (const auto& q : quotes) {
        if (door_.quote_symbols_.contains(q.symbol)) body.push_back(dxwire::quote(q));
      }
      // Measured on the steady clock, so setting the system time neither triggers nor delays a
      // heartbeat.
      quiet = std::chrono::steady_clock::now() - door_.last_push_ >= kHeartbeatInterval;
    }
    if (!body.empty()) {
      door_.push("QUOTE", nullptr, body);
    } else if (quiet) {
      // Heartbeats have no timer of their own: one goes out when a quote report holds no
      // subscribed symbol and the last push is at least 60 seconds old. If the market stops
      // stepping, heartbeats stop too.
      door_.heartbeat();
    }
  }
  // Sent for whichever account the order belongs to, not just the current one; the envelope's
  // account id tells the client which. The single order is wrapped in an array, as ORDERS messages
  // elsewhere carry lists.
  void on_order(const Order& order) override {
    door_.push("ORDERS", order.account_id, json::array({dxwire::order(order)}));
  }
  void on_positions(const std::string& account_id, const std::vector<Position>& positions) override {
    // username() reads a constant option without locking, which is what allows this call from
    // inside a broker callback.
    const std::string& login = door_.broker_.username();
    door_.push("POSITIONS", account_id,
               dxwire::array_of(positions, [&](const Position& p) { return dxwire::position(p, login); }));
  }
  void on_metrics(const std::string& account_id, const Metrics& metrics) override {
    door_.push("ACCOUNT_METRICS", account_id, dxwire::metrics_body(metrics));
  }

 private:
  DxTradeDoor& door_;
};

DxTradeDoor::DxTradeDoor(Broker& broker, LogLine log, std::optional<TlsFiles> tls,
                         std::uint16_t port)
    : broker_(broker), log_(std::move(log)), current_account_(broker.default_account()) {
  // The server must exist before the listener is added: the broker may report a change from
  // another thread at once, and the Pusher sends through server_.
  server_ = std::make_unique<DxTradeTestServer>(
      [this](const RecordedRequest& request) { return handle(request); }, std::move(tls), port);
  pusher_ = std::make_shared<Pusher>(*this);
  listener_id_ = broker_.add_listener(pusher_);
}

// Removing the listener takes the broker's state lock, under which callbacks run. Once it returns,
// no callback is in progress and none can reach the members about to be destroyed.
DxTradeDoor::~DxTradeDoor() { broker_.remove_listener(listener_id_); }

std::string DxTradeDoor::current_account() const {
  std::lock_guard lock(mutex_);
  return current_account_;
}

// Sets the count and does not add to it. Negative values become 0, since take_order_answer_to_drop
// counts down and stops only at exactly 0.
void DxTradeDoor::drop_order_answers(int count) {
  std::lock_guard lock(mutex_);
  order_answers_to_drop_ = std::max(count, 0);
}

// Stays in force for later orders until set again; zero or less means no wait.
void DxTradeDoor::answer_orders_after(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  order_answer_delay_ = delay;
}

// Tests and decrements under one lock, so two orders arriving together cannot both use up the last
// drop.
bool DxTradeDoor::take_order_answer_to_drop() {
  std::lock_guard lock(mutex_);
  if (order_answers_to_drop_ == 0) return false;
  --order_answers_to_drop_;
  return true;
}

// Callers pass nullptr as the account id for messages that belong to no account, which becomes
// JSON null. The time is stamped under the lock, but the send happens after its release.
void DxTradeDoor::push(std::string_view type, const json& account_id, const json& body) {
  {
    std::lock_guard lock(mutex_);
    last_push_ = std::chrono::steady_clock::now();
  }
  server_->push_text(atmosphere_frame({envelope(type, account_id, body)}));
}

void DxTradeDoor::heartbeat() {
  {
    std::lock_guard lock(mutex_);
    last_push_ = std::chrono::steady_clock::now();
  }
  // The same length-prefixed form as the greeting: one character, the padding X it announced.
  // Stamping last_push_ above makes the next heartbeat wait a full interval again.
  server_->push_text("1|X");
}

// Logs after routing, so the outcome is known and a delayed order answer is logged only once its
// wait is over. A raw reply counts as a hang-up even when its text is empty, because the test is
// whether raw is set.
HttpReply DxTradeDoor::handle(const RecordedRequest& request) {
  HttpReply reply = route(request);
  if (log_) {
    const std::string outcome = reply.raw ? "hung up without answering" : std::to_string(reply.status);
    log_(fmt::format("dxtrade {} {} {}", request.method, request.target, outcome));
  }
  return reply;
}

HttpReply DxTradeDoor::route(const RecordedRequest& r) {
  const std::string& m = r.method;
  const std::string& p = r.path;
  if (m == "GET" && p == "/") return login_page();
  if (m == "POST" && p == "/api/auth/login") return login(r);
  if (p == "/client/connector") {
    // The upgrade needs a session but no CSRF header, since browser scripts cannot add headers of
    // their own to a WebSocket handshake.
    if (int status = refusal(r, false)) return error_reply(status, "UNAUTHORIZED", "Not logged in");
    return open_channel();
  }
  using Handler = HttpReply (DxTradeDoor::*)(const RecordedRequest&);
  // Every route in this table requires both the session cookie and the CSRF header. A route that
  // must work without them has to be matched above it.
  static const std::map<std::pair<std::string, std::string>, Handler> api = {
      {{"POST", "/api/accounts/switch"}, &DxTradeDoor::switch_account},
      {{"POST", "/api/prospectiveMetrics/orders/single"}, &DxTradeDoor::pre_check},
      {{"POST", "/api/orders/single"}, &DxTradeDoor::place_order},
      {{"DELETE", "/api/orders/cancel"}, &DxTradeDoor::cancel_order},
      {{"POST", "/api/positions/close"}, &DxTradeDoor::close_position},
      {{"GET", "/api/suggest"}, &DxTradeDoor::suggest},
      {{"GET", "/api/instruments/info"}, &DxTradeDoor::instrument_info},
      {{"PUT", "/api/instruments/subscribeInstrumentSymbols"}, &DxTradeDoor::subscribe_instruments},
      {{"PUT", "/api/marketdata"}, &DxTradeDoor::market_data},
      {{"POST", "/api/orders/historyToOrders"}, &DxTradeDoor::order_history},
  };
  auto it = api.find({m, p});
  // Unknown routes are answered before the session check, so a mistyped path or wrong method shows
  // as 404 even when not logged in.
  if (it == api.end()) return error_reply(404, "NOT_FOUND", fmt::format("No route {} {}", m, p));
  if (int status = refusal(r, true)) {
    return status == 401 ? error_reply(401, "UNAUTHORIZED", "Not logged in")
                         : error_reply(403, "FORBIDDEN", "Missing or wrong CSRF token");
  }
  return (this->*(it->second))(r);
}

// Returns 0 to let the request through, otherwise the HTTP status to refuse with. The session is
// checked first, so 403 means the session is known and only the token is wrong. The lock is kept
// to the end because known points into login_sessions_.
int DxTradeDoor::refusal(const RecordedRequest& request, bool needs_csrf) const {
  const auto cookies = parse_cookies(request.header("Cookie").value_or(""));
  const auto session = cookies.find(SESSION_COOKIE);
  std::lock_guard lock(mutex_);
  if (session == cookies.end()) return 401;
  const auto known = login_sessions_.find(session->second);
  if (known == login_sessions_.end()) return 401;
  if (needs_csrf && request.header("X-CSRF-Token").value_or("") != known->second) return 403;
  return 0;
}

// Each load creates a fresh pair: the page id goes into the cookie, the CSRF token into the meta
// tag. login later finds the token again through the cookie.
HttpReply DxTradeDoor::login_page() {
  const std::string page = random_token();
  const std::string csrf = random_token();
  {
    std::lock_guard lock(mutex_);
    remember(page_sessions_, page, csrf);
  }
  return HttpReply{
      .status = 200,
      .headers = {{"Content-Type", "text/html;charset=UTF-8"},
                  {"Set-Cookie", cookie_header(PAGE_COOKIE, page)}},
      .body = fmt::format("<!DOCTYPE html>\n<html><head><title>Zentrox Sim</title>\n"
                          "<meta name=\"csrf\" content=\"{}\">\n</head>\n"
                          "<body><div id=\"app\">Zentrox simulated broker</div></body></html>\n",
                          csrf),
  };
}

// Trades a page session for a login session. The new session inherits the page's CSRF token, so
// the client goes on sending the one it read from the page.
HttpReply DxTradeDoor::login(const RecordedRequest& request) {
  const auto cookies = parse_cookies(request.header("Cookie").value_or(""));
  const auto page = cookies.find(PAGE_COOKIE);
  std::string csrf;
  {
    std::lock_guard lock(mutex_);
    if (page != cookies.end()) {
      if (auto it = page_sessions_.find(page->second); it != page_sessions_.end()) csrf = it->second;
    }
  }
  // An empty token stands for no cookie, an unknown page or one already used. Past this point page
  // is a valid iterator, which the erase below relies on.
  if (csrf.empty()) return error_reply(403, "FORBIDDEN", "Load the login page first");
  // With exceptions off, malformed JSON yields a discarded value, which is_object() turns away
  // like any other wrong shape.
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("username") || !body["username"].is_string() ||
      !body.contains("password") || !body["password"].is_string()) {
    return error_reply(400, "BAD_REQUEST", "username and password are required");
  }
  const std::string username = body["username"].get<std::string>();
  if (!broker_.check_login(username, body["password"].get<std::string>())) {
    // Bad credentials are a normal 200 answer with successful set to false. The page session is
    // kept, so the user can try again without reloading.
    return json_reply(200, {{"loginInfoTO",
                             {{"successful", false}, {"reason", "Invalid username or password"}}}});
  }
  const std::string session = random_token();
  {
    std::lock_guard lock(mutex_);
    page_sessions_.erase(page->second);
    remember(login_sessions_, session, csrf);
  }
  HttpReply reply = json_reply(200, {{"loginInfoTO", {{"successful", true}, {"userLogin", username}}}});
  reply.headers.emplace_back("Set-Cookie", cookie_header(SESSION_COOKIE, session));
  return reply;
}

// Builds the snapshot a client receives on connecting: greeting, accounts, instruments, metrics of
// every account, then positions and orders of the current account only. Each part is a separate
// broker call, so the broker may change between two of them.
HttpReply DxTradeDoor::open_channel() {
  const std::string account = current_account();
  std::vector<std::string> subscribed;
  {
    std::lock_guard lock(mutex_);
    subscribed.assign(quote_symbols_.begin(), quote_symbols_.end());
  }
  WsScript script;
  auto add = [&](std::string_view type, const json& account_id, const json& body) {
    script.push_back(WsAction::text(atmosphere_frame({envelope(type, account_id, body)})));
  };
  // Must stay first: the client expects the tracking id and heartbeat interval before any message.
  script.push_back(WsAction::text(handshake_frame(random_uuid())));
  const auto accounts = broker_.accounts();
  add("ACCOUNTS", account, dxwire::accounts_body(accounts, account));
  add("INSTRUMENTS", nullptr, dxwire::array_of(broker_.instruments(), dxwire::instrument));
  for (const auto& a : accounts) {
    if (auto m = broker_.metrics(a.id)) add("ACCOUNT_METRICS", a.id, dxwire::metrics_body(*m));
  }
  const std::string& login = broker_.username();
  add("POSITIONS", account, dxwire::array_of(broker_.positions(account), [&](const Position& p) {
        return dxwire::position(p, login);
      }));
  add("ORDERS", account, dxwire::array_of(broker_.orders(account), dxwire::order));
  json quotes = json::array();
  for (const auto& symbol : subscribed) {
    if (auto q = broker_.quote(symbol)) quotes.push_back(dxwire::quote(*q));
  }
  // Subscriptions outlive a connection, so a reconnecting client gets its quotes at once; with
  // none, the message is left out.
  if (!quotes.empty()) add("QUOTE", nullptr, quotes);
  // Every socket plays the script that was set last: the one built for this upgrade.
  server_->set_ws_scripts({std::move(script)});
  return HttpReply::accept_websocket();
}

// Sends again what open_channel sends for one account, so a client can show the new account
// without reconnecting.
void DxTradeDoor::push_account_view(const std::string& account_id) {
  const std::string& login = broker_.username();
  if (auto m = broker_.metrics(account_id)) push("ACCOUNT_METRICS", account_id, dxwire::metrics_body(*m));
  push("POSITIONS", account_id, dxwire::array_of(broker_.positions(account_id), [&](const Position& p) {
         return dxwire::position(p, login);
       }));
  push("ORDERS", account_id, dxwire::array_of(broker_.orders(account_id), dxwire::order));
}

HttpReply DxTradeDoor::switch_account(const RecordedRequest& request) {
  const auto query = parse_query(request.query);
  const auto id = query.find("accountId");
  if (id == query.end() || !broker_.account(id->second)) {
    return error_reply(404, "NOT_FOUND", "Unknown account");
  }
  {
    std::lock_guard lock(mutex_);
    // The current account belongs to the whole door, not to a session: a switch in one client
    // changes it for all. It is set before the pushes so that requests they prompt already see the
    // new account.
    current_account_ = id->second;
  }
  push("ACCOUNT_SWITCHED", id->second, {{"accountId", id->second}});
  push("ACCOUNTS", id->second, dxwire::accounts_body(broker_.accounts(), id->second));
  push_account_view(id->second);
  return json_reply(200, {{"accountId", id->second}});
}

// Estimates an order's cost without placing anything. Margin is half the order's value at the
// limit price, or without one at the ask for a buy and the bid for a sell: 100 shares bought at an
// ask of 50.00 need 100 * 50 / 2 = 2500.
HttpReply DxTradeDoor::pre_check(const RecordedRequest& request) {
  const auto parsed = dxwire::parse_order_body(request.body);
  if (!parsed.error.empty()) return error_reply(400, "BAD_REQUEST", parsed.error);
  const auto quote = broker_.quote(parsed.request.symbol);
  const auto metrics = broker_.metrics(parsed.request.account_id);
  if (!quote) return error_reply(400, "REJECTED", fmt::format("Unknown symbol {}", parsed.request.symbol));
  if (!metrics) return rejection_reply(metrics.error());
  const double price = parsed.request.limit_price.value_or(
      parsed.request.side == Side::Buy ? quote->ask : quote->bid);
  return json_reply(200, {{"initialMarginChange", dxwire::cents(parsed.request.quantity * price / 2)},
                          {"availableFunds", dxwire::cents(metrics->available_funds)}});
}

// An order the account cannot pay for still gets 200, with status REJECTED and an order id; only a
// Rejection becomes a 4xx. A body that fails to parse returns before the drop check and so uses up
// none of the drops.
HttpReply DxTradeDoor::place_order(const RecordedRequest& request) {
  const auto parsed = dxwire::parse_order_body(request.body);
  if (!parsed.error.empty()) return error_reply(400, "BAD_REQUEST", parsed.error);
  const auto placed = broker_.place_order(parsed.request);
  // Placed (or refused) first: the client must find out from the broker's orders what came of it.
  if (take_order_answer_to_drop()) return HttpReply{.raw = ""};
  // Each connection has a thread of its own: only this answer waits, the pushes go on.
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the sleep runs without mutex_. Sleeping under it would block on_quotes, and
    // with it the broker lock that on_quotes is called under.
    delay = order_answer_delay_;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  if (!placed) return rejection_reply(placed.error());
  return json_reply(200, {{"orderId", placed->order_id},
                          {"orderChainId", placed->chain_id},
                          {"status", to_text(placed->status)}});
}

HttpReply DxTradeDoor::cancel_order(const RecordedRequest& request) {
  const auto query = parse_query(request.query);
  const auto account = query.find("accountId");
  const auto chain = query.find("orderChainId");
  // A missing id and one that is not wholly numeric, such as "70001x", both end as nullopt and
  // share the 400 below.
  const auto chain_id = chain == query.end() ? std::nullopt : to_int64(chain->second);
  if (account == query.end() || !chain_id) {
    return error_reply(400, "BAD_REQUEST", "accountId and a numeric orderChainId are required");
  }
  const auto canceled = broker_.cancel_chain(account->second, *chain_id);
  if (!canceled) return rejection_reply(canceled.error());
  return json_reply(200, {{"orderChainId", canceled->chain_id}, {"status", to_text(canceled->status)}});
}

HttpReply DxTradeDoor::close_position(const RecordedRequest& request) {
  const json body = json::parse(request.body, nullptr, false);
  // The contains test has to come first: operator[] on a const json object is undefined for a
  // missing key.
  const json* key = body.is_object() && body.contains("positionKey") ? &body["positionKey"] : nullptr;
  if (key == nullptr || !key->is_object()) return error_reply(400, "BAD_REQUEST", "positionKey is required");
  // A missing or non-string field reads as empty. An empty account falls back to the current one,
  // and an empty position code leaves the broker to go by the symbol.
  auto text = [](const json& o, const char* name) {
    auto it = o.find(name);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string account = text(*key, "accountId");
  if (account.empty()) account = current_account();
  const auto closing = broker_.close_position(account, text(*key, "positionCode"),
                                              text(*key, "symbol"), text(body, "requestId"));
  if (!closing) return rejection_reply(closing.error());
  return json_reply(200, {{"orderId", closing->order_id},
                          {"orderChainId", closing->chain_id},
                          {"status", to_text(closing->status)}});
}

HttpReply DxTradeDoor::suggest(const RecordedRequest& request) {
  const auto query = parse_query(request.query);
  const auto text = query.find("text");
  // A missing text parameter searches for the empty text and is not an error.
  const auto found = broker_.search(text == query.end() ? "" : text->second);
  return json_reply(200, {{"suggests", dxwire::array_of(found, dxwire::suggestion)}});
}

HttpReply DxTradeDoor::instrument_info(const RecordedRequest& request) {
  const auto query = parse_query(request.query);
  const auto symbol = query.find("symbol");
  const auto found = symbol == query.end() ? std::nullopt : broker_.instrument(symbol->second);
  if (!found) return error_reply(404, "NOT_FOUND", "Unknown instrument");
  return json_reply(200, dxwire::instrument(*found));
}

// The definitions arrive as an INSTRUMENTS push, sent before the empty HTTP answer. Unknown
// symbols are left out silently, and nothing is remembered: quotes need a market_data call.
HttpReply DxTradeDoor::subscribe_instruments(const RecordedRequest& request) {
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return error_reply(400, "BAD_REQUEST", "instruments are required");
  json found = json::array();
  for (const auto& symbol : strings_in(body, "instruments")) {
    if (auto i = broker_.instrument(symbol.get<std::string>())) found.push_back(dxwire::instrument(*i));
  }
  if (!found.empty()) push("INSTRUMENTS", nullptr, found);
  return json_reply(200, json::object());
}

std::set<std::string> DxTradeDoor::quote_symbols() const {
  std::lock_guard lock(mutex_);
  return quote_symbols_;
}

// Changes the door-wide set that on_quotes filters by, then pushes a first quote and summary for
// each added symbol, so the client need not wait for the next market step. Symbols already
// subscribed are sent again too.
HttpReply DxTradeDoor::market_data(const RecordedRequest& request) {
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return error_reply(400, "BAD_REQUEST", "symbolsToAdd is required");
  std::vector<std::string> added;
  for (const auto& s : strings_in(body, "symbolsToAdd")) {
    // Checked against the broker before mutex_ is taken, to keep the lock order.
    if (broker_.instrument(s.get<std::string>())) added.push_back(s.get<std::string>());
  }
  {
    std::lock_guard lock(mutex_);
    // Removal comes before insertion, so a symbol named in both lists ends up subscribed.
    for (const auto& s : strings_in(body, "symbolsToRemove")) quote_symbols_.erase(s.get<std::string>());
    quote_symbols_.insert(added.begin(), added.end());
  }
  json quotes = json::array();
  json summaries = json::array();
  for (const auto& symbol : added) {
    // Dereferenced unchecked: added holds only symbols the broker lists, and each of those must
    // have a quote.
    const auto quote = *broker_.quote(symbol);
    quotes.push_back(dxwire::quote(quote));
    summaries.push_back(dxwire::summary(quote));
  }
  if (!quotes.empty()) push("QUOTE", nullptr, quotes);
  if (!summaries.empty()) push("SUMMARY", nullptr, summaries);
  return json_reply(200, json::object());
}

// The orders go out as an ORDERS push for the door's current account; the HTTP answer is only an
// empty object. Both bounds are required and must be whole numbers of epoch milliseconds.
HttpReply DxTradeDoor::order_history(const RecordedRequest& request) {
  const auto query = parse_query(request.query);
  const auto from = query.contains("from") ? to_int64(query.at("from")) : std::nullopt;
  const auto to = query.contains("to") ? to_int64(query.at("to")) : std::nullopt;
  if (!from || !to) return error_reply(400, "BAD_REQUEST", "numeric from and to are required");
  const std::string account = current_account();
  push("ORDERS", account, dxwire::array_of(broker_.order_history(account, *from, *to), dxwire::order));
  return json_reply(200, json::object());
}

}  // namespace ztx::sim
