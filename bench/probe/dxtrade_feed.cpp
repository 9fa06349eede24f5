/*
 * Plays the server's side of a trading session for a probe. The constructor gives the server one
 * WebSocket script, which sends the account, its metrics and a position, then waits. send_orders
 * releases that wait and the day's orders follow in large frames, while push_quote sends single
 * quotes from outside the script. HTTP requests go to site_, with an optional delay on the order
 * path alone.
 */
#include "dxtrade_feed.hpp"

#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "dxtrade_server/frames.hpp"

namespace ztx::probe {

namespace {

using nlohmann::json;

constexpr const char* kAccount = "PAPER-1";
constexpr std::int64_t kMorningMs = 1'765'800'000'000;  // a fixed morning; only the order matters
// The last frame takes what is left: 2,500 orders go out as 1,000, 1,000 and 500.
constexpr int kOrdersPerFrame = 1000;

// order() indexes this with % 8 and numbers instruments from 1 in the same order, so AAPL has to
// stay first to match instrumentId 1 in aapl_position.
const char* const kSymbols[] = {"AAPL", "MSFT", "NVDA", "AMZN", "TSLA", "META", "GOOGL", "SPY"};

// For messages that belong to the account; ACCOUNTS and QUOTE call sim::envelope directly with a
// null account.
std::string part(std::string_view type, const json& body) {
  return sim::envelope(type, kAccount, body);
}

// An order as the web server reports it: filled opening and closing orders, some working.
json order(int i) {
  const char* symbol = kSymbols[i % 8];
  const bool working = i % 10 == 0;
  // Every third order is negative and closing. i = 3 is a completed -4 at 100.75 with 4 filled; i
  // = 10 is a working +1 at 102.50 with 1 remaining.
  const double quantity = (i % 3 == 0 ? -1.0 : 1.0) * (1 + i % 5);
  const double price = 100.0 + (i % 97) * 0.25;
  json leg = {{"instrument", symbol},
              {"positionEffect", i % 3 == 0 ? "CLOSING" : "OPENING"},
              {"price", price},
              {"legRatio", 1},
              {"quantity", quantity},
              {"filledQuantity", working ? 0.0 : std::abs(quantity)},
              {"remainingQuantity", working ? std::abs(quantity) : 0.0},
              {"averagePrice", working ? json(nullptr) : json(price)}};
  // Orders are 250 ms apart. The cast comes before the multiplication, which would overflow an int
  // from about 8.6 million orders.
  const std::int64_t at = kMorningMs + static_cast<std::int64_t>(i) * 250;
  return {{"orderId", 100'000 + i},
          {"orderCode", fmt::format("OC{}", 100'000 + i)},
          {"version", 1},
          {"clientOrderId", fmt::format("c-{:08}", i)},
          {"actionCode", "NEW"},
          {"legCount", 1},
          {"type", "LIMIT"},
          {"status", working ? "WORKING" : "COMPLETED"},
          {"finalStatus", !working},
          {"tif", "DAY"},
          {"legs", json::array({leg})},
          {"orderChainId", 500'000 + i},
          {"quantity", quantity},
          {"limitPrice", price},
          {"averagePrice", working ? json(nullptr) : json(price)},
          {"filledQuantity", working ? 0.0 : std::abs(quantity)},
          {"remainingQuantity", working ? std::abs(quantity) : 0.0},
          {"instruments", {{symbol, {{"id", 1 + i % 8}, {"symbol", symbol}}}}},
          {"createdTime", at},
          {"modifiedTime", at + 100},
          {"lastFillTime", working ? json(nullptr) : json(at + 100)}};
}

json aapl_position() {
  return json::array({{{"uid", "pos-1"},
                       {"accountId", kAccount},
                       {"positionKey", {{"instrumentId", 1}, {"positionCode", "AAPL"}}},
                       {"quantity", 10},
                       {"cost", 150000},
                       {"costBasis", 1500000},
                       {"openCost", 150000},
                       {"marginRate", 0.5},
                       {"time", kMorningMs},
                       {"modifiedTime", kMorningMs},
                       {"userLogin", "probe"},
                       {"takeProfit", nullptr},
                       {"stopLoss", nullptr},
                       {"symbol", "AAPL"}}});
}

sim::WsScript opening_script(int orders_of_the_day) {
  sim::WsScript script;
  // The tracking id and the account list share the first frame, ahead of the metrics and position
  // that refer to the account.
  script.push_back(sim::WsAction::text(sim::atmosphere_frame(
      {sim::tracking_id(1), sim::envelope("ACCOUNTS", nullptr, sim::accounts_body({{kAccount, true}}, kAccount))})));
  script.push_back(sim::WsAction::text(sim::atmosphere_frame(
      {part("ACCOUNT_METRICS", {{"allMetrics", {{"equity", 100000.0}, {"openPl", 12.5}}}})})));
  script.push_back(sim::WsAction::text(sim::atmosphere_frame({part("POSITIONS", aapl_position())})));
  // The orders come once the program has taken the session over, as a day's orders trickle in.
  script.push_back(sim::WsAction::wait_for_push());
  // With zero orders the loop adds nothing and the script ends at the wait.
  for (int first = 0; first < orders_of_the_day; first += kOrdersPerFrame) {
    json orders = json::array();
    for (int i = first; i < std::min(orders_of_the_day, first + kOrdersPerFrame); ++i) orders.push_back(order(i));
    script.push_back(sim::WsAction::text(sim::atmosphere_frame({part("ORDERS", orders)})));
  }
  return script;
}

}  // namespace

// The handler calls site_.handler() while server_ is being built, so site_ must be declared before
// server_. It also keeps this, so the object must stay at its address while the server can call
// it.
DxTradeFeed::DxTradeFeed(int orders_of_the_day)
    : server_([this, site = site_.handler()](const sim::RecordedRequest& request) {
        // Each connection has a thread of its own: only this answer waits, the pushes go on.
        if (request.path == "/api/orders/single" && order_delay_ms_ > 0) {
          // The delay is read afresh for each request, so a change takes effect from the next
          // order.
          std::this_thread::sleep_for(std::chrono::milliseconds(order_delay_ms_.load()));
        }
        return site(request);
      }) {
  server_.set_ws_scripts({opening_script(orders_of_the_day)});
}

void DxTradeFeed::send_orders() { server_.release_script(); }

// The quote carries just the symbol, bid and ask, without the mark price or date.
void DxTradeFeed::push_quote(const std::string& symbol, double bid, double ask) {
  const json quote = json::array({{{"symbol", symbol}, {"bid", bid}, {"ask", ask}}});
  server_.push_text(sim::atmosphere_frame({sim::envelope("QUOTE", nullptr, quote)}));
}

}  // namespace ztx::probe
