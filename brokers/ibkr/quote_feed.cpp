#include "ibkr/quote_feed.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "diag.hpp"
#include "ibkr/ibkr.hpp"
#include "ibkr/ticks.hpp"

namespace ztx::ibkr {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

constexpr std::int32_t LAST_TIMESTAMP = 45;
constexpr std::int32_t DELAYED_LAST_TIMESTAMP = 88;

bool is_delayed(std::int32_t market_data_type) {
  return market_data_type == static_cast<std::int32_t>(tws::MarketDataType::Delayed) ||
         market_data_type == static_cast<std::int32_t>(tws::MarketDataType::DelayedFrozen);
}

}  // namespace

// The request the feed thread has open, and what it has learnt from it so far.
struct QuoteFeed::Active {
  std::string symbol;
  tws::Contract contract;
  std::optional<tws::Subscription<tws::MarketDataItem>> request;
  PriceQuote quote;
  bool went_delayed = false;  // this symbol's request was already re-opened for delayed data
};

void QuoteFeed::want(std::vector<std::string> symbols) {
  std::erase(symbols, std::string());
  {
    std::lock_guard lock(mutex_);
    if (wanted_ == symbols) return;
    wanted_ = std::move(symbols);
    ++generation_;
  }
  wanted_changed_.notify_all();
}

std::optional<PriceQuote> QuoteFeed::latest(std::string_view symbol) const {
  std::lock_guard lock(mutex_);
  auto found = latest_.find(symbol);
  if (found == latest_.end()) return std::nullopt;
  return found->second;
}

void QuoteFeed::publish(const PriceQuote& quote, const EventSender& events) {
  {
    std::lock_guard lock(mutex_);
    latest_[quote.symbol] = quote;
  }
  events.send(event::PriceUpdate{quote});
}

bool QuoteFeed::ask_delayed(tws::Client& client) {
  if (delayed_asked_) return true;
  if (!client.request_market_data_type(tws::MarketDataType::Delayed)) return false;
  // With type 3 TWS still sends live data wherever the account has it: one switch serves all.
  delayed_asked_ = true;
  return true;
}

void QuoteFeed::open(Active& active, IbkrHandle& handle) {
  if (active.request) active.request->cancel();  // cancelMktData for the previous contract
  active.request.reset();
  auto client = handle.client();
  if (!client) return;
  if (preferred_ == tws::MarketDataType::Delayed && !ask_delayed(**client)) return;
  auto opened = (*client)->market_data(active.contract);
  if (!opened) {
    diag_line(fmt::format("[ibkr] no quotes for {}: {}", active.symbol, opened.error().message));
    return;
  }
  active.request = std::move(*opened);
}

void QuoteFeed::take(Active& active, const tws::MarketDataItem& item, IbkrHandle& handle,
                     const EventSender& events) {
  PriceQuote& quote = active.quote;
  const bool changed = std::visit(
      Overloaded{
          [&](const tws::TickPrice& t) {
            return apply_price_tick(quote, t.tick_type, t.price, t.size);
          },
          [&](const tws::TickSize& t) { return apply_size_tick(quote, t.tick_type, t.size); },
          [&](const tws::TickString& t) {
            std::int64_t seconds = 0;
            const auto& v = t.value;
            if ((t.tick_type == LAST_TIMESTAMP || t.tick_type == DELAYED_LAST_TIMESTAMP) &&
                std::from_chars(v.data(), v.data() + v.size(), seconds).ec == std::errc{}) {
              quote.time = seconds * 1000;  // goes out with the next price
            }
            return false;
          },
          [&](const tws::TickReqParams& p) {
            // TWS's minimum tick for the contract, whatever its type (a currency pair's 0.00005
            // included): the prices of the symbol are shown and sent at its decimals.
            if (p.min_tick > 0 && std::isfinite(p.min_tick)) {
              Instrument instrument;
              instrument.symbol = active.symbol;
              instrument.price_increment = p.min_tick;
              (void)events.send(event::Instruments{{std::move(instrument)}});
            }
            return false;
          },
          [&](const tws::MarketDataTypeNotice& m) {
            const bool delayed = is_delayed(m.type);
            if (quote.delayed == delayed) return false;
            quote.delayed = delayed;
            return true;
          },
          [&](const tws::ErrorNotice& n) {
            switch (classify_market_data_error(n.code)) {
              case MarketDataError::Notice: return false;
              case MarketDataError::ShowingDelayed:
                if (quote.delayed) return false;
                quote.delayed = true;
                return true;
              case MarketDataError::NoLiveData: {
                auto client = handle.client();
                if (!active.went_delayed && client && ask_delayed(**client)) {
                  diag_line(fmt::format("[ibkr] no live data for {} ({}): asking for delayed data",
                                        active.symbol, tws::describe(n)));
                  active.went_delayed = true;
                  open(active, handle);
                  return false;
                }
                break;
              }
              case MarketDataError::TickerLimit:
              case MarketDataError::UnknownContract:
                // The row says why it has no prices; asking again would fail the same way.
                (void)events.send(event::NoQuotes{
                    active.symbol, classify_market_data_error(n.code) == MarketDataError::TickerLimit
                                       ? event::QuoteTrouble::TickerLimit
                                       : event::QuoteTrouble::UnknownSymbol});
                break;
              case MarketDataError::NoData: break;
            }
            diag_line(fmt::format("[ibkr] no quotes for {}: {}", active.symbol, tws::describe(n)));
            if (active.request) active.request->cancel();
            active.request.reset();
            return false;
          },
      },
      item);
  // A quote goes out once it has a price: a bare "delayed" mark would show an empty strip.
  if (changed && (quote.bid || quote.ask || quote.last)) publish(quote, events);
}

void QuoteFeed::follow(const std::vector<std::string>& wanted,
                       std::map<std::string, Active>& actives, IbkrHandle& handle,
                       const EventSender& events) {
  const auto listed = [&](const std::string& symbol) {
    return std::find(wanted.begin(), wanted.end(), symbol) != wanted.end();
  };
  for (auto it = actives.begin(); it != actives.end();) {
    if (listed(it->first)) {
      ++it;
      continue;
    }
    if (it->second.request) it->second.request->cancel();  // cancelMktData
    {
      // A close is priced from `latest`: a symbol no longer followed would only grow stale.
      std::lock_guard lock(mutex_);
      latest_.erase(it->first);
    }
    it = actives.erase(it);
  }
  for (const std::string& symbol : wanted) {
    if (actives.contains(symbol)) continue;
    auto client = handle.client();
    if (!client) return;
    Active& active = actives[symbol];
    active.symbol = symbol;
    active.quote.symbol = symbol;
    auto contract = handle.contracts().resolve(**client, symbol, handle.timing().request_timeout);
    if (!contract) {
      diag_line(fmt::format("[ibkr] no quotes for {}: {}", symbol, contract.error().message));
      if (contract.error().not_found) {
        (void)events.send(event::NoQuotes{symbol, event::QuoteTrouble::UnknownSymbol});
      }
      continue;  // stays in the book without a request: not asked for again
    }
    active.contract = std::move(*contract);
    open(active, handle);
  }
}

bool QuoteFeed::drain(std::map<std::string, Active>& actives, IbkrHandle& handle,
                      const EventSender& events) {
  bool any = false;
  for (auto& [symbol, active] : actives) {
    while (active.request) {
      auto item = active.request->try_next();
      if (!item) {
        if (item.error() == tws::NoItem::Ended) active.request.reset();
        break;
      }
      any = true;
      take(active, *item, handle, events);
    }
  }
  return any;
}

void QuoteFeed::run(EventSender events, std::shared_ptr<IbkrHandle> handle,
                    std::shared_ptr<std::atomic<bool>> shutdown) {
  const auto idle = handle->timing().order_idle;
  // How long the feed sleeps while requests are open and nothing came: ticks wait at most this.
  constexpr auto kTickPoll = std::chrono::milliseconds(10);
  std::uint64_t seen = 0;
  std::map<std::string, Active> actives;
  while (!shutdown->load() && events.receiver_alive()) {
    std::optional<std::vector<std::string>> wanted;
    {
      std::unique_lock lock(mutex_);
      if (generation_ != seen) {
        seen = generation_;
        wanted = wanted_;
      }
    }
    if (wanted) {
      if (!handle->client()) break;
      follow(*wanted, actives, *handle, events);
      continue;
    }
    if (drain(actives, *handle, events)) continue;
    const bool open_requests = std::any_of(actives.begin(), actives.end(),
                                           [](const auto& a) { return a.second.request.has_value(); });
    std::unique_lock lock(mutex_);
    wanted_changed_.wait_for(lock, open_requests ? std::chrono::milliseconds(kTickPoll) : idle,
                             [&] { return generation_ != seen; });
  }
  for (auto& [symbol, active] : actives) {
    if (active.request) active.request->cancel();
  }
  diag_line("[ibkr] quote feed thread exited");
}

}  // namespace ztx::ibkr
