// `QuoteFeed`: live quotes of the symbols followed (active symbol, order form, watchlist) for the
// IBKR connector. The session names the whole set it wants (`want`, never blocking); the feed's
// thread keeps one market-data request per symbol — resolving each new one's contract through the
// contract book, cancelling those no longer wanted — and turns their ticks into `PriceUpdate`
// events. A symbol TWS does not know, or one refused by TWS's limit on market-data lines
// (error 101), is reported once as `event::NoQuotes` and not asked for again while it stays in
// the set. When TWS answers that the account has no live data for the symbol it
// asks once for delayed data and marks the quote delayed; a quote is never marked live unless
// TWS says its data is real-time. `latest` gives the handle the quote a close is priced at.
// Thread-safety: `want` and `latest` are safe from any thread; `run` is the one feed thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "tws/client.hpp"

namespace ztx::ibkr {

class IbkrHandle;

class QuoteFeed {
 public:
  // `preferred`: RealTime, or Delayed when the configuration asks for delayed data from the start.
  explicit QuoteFeed(tws::MarketDataType preferred) : preferred_(preferred) {}

  // The symbols whose quotes are wanted now, each once; the newest call wins.
  void want(std::vector<std::string> symbols);
  // The last quote the feed sent for this symbol.
  std::optional<PriceQuote> latest(std::string_view symbol) const;

  // The feed thread's body: returns at shutdown or once nobody receives the events.
  void run(EventSender events, std::shared_ptr<IbkrHandle> handle,
           std::shared_ptr<std::atomic<bool>> shutdown);

 private:
  struct Active;
  // Follows `wanted` from now on: requests of symbols gone cancelled, new ones opened.
  void follow(const std::vector<std::string>& wanted, std::map<std::string, Active>& actives,
              IbkrHandle& handle, const EventSender& events);
  // Hands on what every open request has queued; true when anything was.
  bool drain(std::map<std::string, Active>& actives, IbkrHandle& handle, const EventSender& events);
  void open(Active& active, IbkrHandle& handle);
  void take(Active& active, const tws::MarketDataItem& item, IbkrHandle& handle,
            const EventSender& events);
  bool ask_delayed(tws::Client& client);
  void publish(const PriceQuote& quote, const EventSender& events);

  const tws::MarketDataType preferred_;
  bool delayed_asked_ = false;  // reqMarketDataType 3 sent on this connection; feed thread only

  mutable std::mutex mutex_;  // guards wanted_, generation_ and latest_
  std::condition_variable wanted_changed_;
  std::vector<std::string> wanted_;
  std::uint64_t generation_ = 0;  // counts changes of wanted_
  std::map<std::string, PriceQuote, std::less<>> latest_;
};

}  // namespace ztx::ibkr
