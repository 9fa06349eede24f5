/*
 * Works out which messages a market-data request or a quote change calls for, and returns them
 * paired with connection numbers for the caller to send. A request goes through open, which looks
 * for a quote, then the line limit, then a refusal of live data, and stores the request when none
 * of these stops it. Later quote changes walk the stored requests, so the type fixed at opening
 * decides which tick numbers a request gets. Cancelling takes out requests by id, and forgetting a
 * connection clears its chosen data type as well.
 */
#include "market_data.hpp"

#include <algorithm>
#include <charconv>

#include "server_messages.hpp"

namespace simtws {
namespace {

// Field positions in a reqMktData message at the versions served (message version 11).
constexpr std::size_t REQ_ID_FIELD = 2;
constexpr std::size_t SYMBOL_FIELD = 4;

// Gives 0 for a missing field or text that does not begin with a number, because from_chars then
// leaves value untouched.
std::int32_t int_field(const tws::Fields& f, std::size_t index) {
  std::int32_t value = 0;
  if (index < f.size()) std::from_chars(f[index].data(), f[index].data() + f[index].size(), value);
  return value;
}

bool is_delayed(tws::MarketDataType type) {
  return type == tws::MarketDataType::Delayed || type == tws::MarketDataType::DelayedFrozen;
}

std::string refusal_text(std::int32_t code, const std::string& symbol) {
  switch (code) {
    case 354:
      return "Requested market data is not subscribed.Delayed market data is available." + symbol +
             " NASDAQ.NMS/TOP/ALL";
    case 10089:
      return "Requested market data requires additional subscription for API. See link in "
             "'Market Data Connections' dialog for more details.Delayed market data is available." +
             symbol + " NASDAQ.NMS/TOP/ALL";
    case 10168: return "Requested market data is not subscribed. Delayed market data is not enabled.";
    default: return "Requested market data is not subscribed.";
  }
}

}  // namespace

Outgoing MarketDataBook::ticks(const MarketDataRequest& r, const QuoteScript& q) {
  // Delayed prices use their own tick types (66 bid, 67 ask, 68 last), as TWS sends them.
  const bool delayed = is_delayed(r.type);
  Outgoing out;
  // An absent price yields no message: a quote with just a bid gives one tick, type 1 for a live
  // request or 66 for a delayed one.
  auto add = [&](std::int32_t live_type, std::int32_t delayed_type,
                 const std::optional<double>& price, const std::optional<double>& size) {
    if (!price) return;
    tws::TickPrice t{.req_id = r.req_id,
                     .tick_type = delayed ? delayed_type : live_type,
                     .price = *price,
                     .size = size,
                     .attr_mask = delayed ? 0 : 1};
    out.emplace_back(r.connection, tick_price(t));
  };
  add(1, 66, q.bid, q.bid_size);
  add(2, 67, q.ask, q.ask_size);
  add(4, 68, q.last, q.last_size);
  add(9, 75, q.close, std::nullopt);
  return out;
}

Outgoing MarketDataBook::set_quote(const std::string& symbol, const QuoteScript& quote) {
  quotes_[symbol] = quote;
  Outgoing out;
  // Requests of different connections may share the symbol, so the result can address several
  // clients.
  for (const auto& r : requests_) {
    if (r.symbol != symbol) continue;
    auto sent = ticks(r, quote);
    out.insert(out.end(), sent.begin(), sent.end());
  }
  return out;
}

// A second call for the same symbol replaces its code. Requests already open are unaffected, since
// the refusal is looked up in open.
void MarketDataBook::refuse_live(std::string symbol, std::int32_t code) {
  refused_[std::move(symbol)] = code;
}

void MarketDataBook::set_type(int connection, tws::MarketDataType type) { types_[connection] = type; }

Outgoing MarketDataBook::open(int connection, const tws::Fields& request) {
  MarketDataRequest r{connection, int_field(request, REQ_ID_FIELD),
                      SYMBOL_FIELD < request.size() ? request[SYMBOL_FIELD] : std::string(),
                      tws::MarketDataType::RealTime};
  Outgoing out;
  const auto quote = quotes_.find(r.symbol);
  // Setting a quote is what makes a symbol known. The iterator is used again below for min_tick
  // and the first ticks.
  if (quote == quotes_.end()) {
    out.emplace_back(connection, error_message(r.req_id, 200,
                                               "No security definition has been found for the request"));
    return out;
  }
  // The new request is not yet counted: with a limit of 2 and two open on this connection, 2 >= 2
  // refuses the third. Other connections' requests do not count.
  if (line_limit_ && static_cast<std::size_t>(std::count_if(
                         requests_.begin(), requests_.end(), [&](const MarketDataRequest& open) {
                           return open.connection == connection;
                         })) >= *line_limit_) {
    out.emplace_back(connection,
                     error_message(r.req_id, 101, "Max number of tickers has been reached"));
    return out;
  }
  const auto asked = types_.find(connection);
  const bool wants_delayed = asked != types_.end() && is_delayed(asked->second);
  if (const auto refused = refused_.find(r.symbol); refused != refused_.end()) {
    // Code 10168 refuses even a connection that asked for delayed data; with another code such a
    // connection goes on and is served as Delayed.
    if (!wants_delayed || refused->second == 10168) {
      out.emplace_back(connection, error_message(r.req_id, refused->second,
                                                 refusal_text(refused->second, r.symbol)));
      return out;
    }
    r.type = tws::MarketDataType::Delayed;
  }
  out.emplace_back(connection, market_data_type(r.req_id, r.type));
  if (r.type == tws::MarketDataType::Delayed) {
    out.emplace_back(connection, error_message(r.req_id, 10167,
                                               "Requested market data is not subscribed. Displaying "
                                               "delayed market data."));
  }
  out.emplace_back(connection, tick_req_params({r.req_id, quote->second.min_tick, "9c0001", 3}));
  auto first = ticks(r, quote->second);
  out.insert(out.end(), first.begin(), first.end());
  // Stored last, so a refused request takes up no line and gets no later ticks.
  requests_.push_back(std::move(r));
  return out;
}

// Removes all matches, so an id opened twice on a connection is gone after one cancel.
void MarketDataBook::cancel(int connection, std::int32_t req_id) {
  std::erase_if(requests_, [&](const MarketDataRequest& r) {
    return r.connection == connection && r.req_id == req_id;
  });
}

void MarketDataBook::forget(int connection) {
  std::erase_if(requests_, [&](const MarketDataRequest& r) { return r.connection == connection; });
  types_.erase(connection);
}

std::vector<MarketDataRequest> MarketDataBook::requests() const { return requests_; }

}  // namespace simtws
