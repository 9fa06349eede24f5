// `simtws::MarketDataBook`: the market-data side of the loopback TWS server. It keeps a quote per
// symbol, each connection's chosen data type (reqMarketDataType), the open reqMktData requests,
// and the symbols whose live data is refused, and says which messages go to which connection:
// the opening messages of a request, ticks when a quote changes, the errors TWS gives when an
// account has no live subscription (and delayed ticks, 66–68, once the client asks for them),
// and error 101 past a limit on the requests a connection may have open at once.
// Not thread-safe: the TwsServer uses it under its own lock and sends what it returns afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tws/records.hpp"
#include "tws/wire.hpp"

namespace simtws {

struct QuoteScript {
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::optional<double> bid_size;
  std::optional<double> ask_size;
  std::optional<double> last_size;
  // The previous session's close (tick 9, delayed 75).
  std::optional<double> close;
  // The minimum price increment tickReqParams announces for the symbol.
  double min_tick = 0.01;
};

struct MarketDataRequest {
  int connection = 0;
  std::int32_t req_id = 0;
  std::string symbol;
  tws::MarketDataType type = tws::MarketDataType::RealTime;  // what it is being sent

  friend bool operator==(const MarketDataRequest&, const MarketDataRequest&) = default;
};

// Messages for connections, in sending order.
using Outgoing = std::vector<std::pair<int, tws::Fields>>;

class MarketDataBook {
 public:
  // Stores the quote and returns its ticks for every open request of the symbol.
  Outgoing set_quote(const std::string& symbol, const QuoteScript& quote);
  // A real-time request for this symbol is refused with `code` (354: not subscribed, delayed
  // data available); once the connection asks for delayed data it gets delayed ticks instead.
  void refuse_live(std::string symbol, std::int32_t code);
  void set_type(int connection, tws::MarketDataType type);
  // At most `lines` requests open per connection; one more is refused with error 101.
  void set_line_limit(std::optional<std::size_t> lines) { line_limit_ = lines; }
  // Answers a reqMktData message: an unknown symbol gets error 200, a refused one its code,
  // otherwise marketDataType, tickReqParams and the current quote's ticks.
  Outgoing open(int connection, const tws::Fields& request);
  void cancel(int connection, std::int32_t req_id);
  void forget(int connection);
  std::vector<MarketDataRequest> requests() const;

 private:
  static Outgoing ticks(const MarketDataRequest& request, const QuoteScript& quote);

  std::map<std::string, QuoteScript> quotes_;
  std::map<std::string, std::int32_t> refused_;
  std::map<int, tws::MarketDataType> types_;
  std::vector<MarketDataRequest> requests_;
  std::optional<std::size_t> line_limit_;
};

}  // namespace simtws
