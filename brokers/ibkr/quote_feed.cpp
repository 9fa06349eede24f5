#include "ibkr/quote_feed.hpp"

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

void QuoteFeed::want(std::string symbol) {
  {
    std::lock_guard lock(mutex_);
    if (wanted_ == symbol) return;
    wanted_ = std::move(symbol);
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

void QuoteFeed::run(EventSender events, std::shared_ptr<IbkrHandle> handle,
                    std::shared_ptr<std::atomic<bool>> shutdown) {
  const auto idle = handle->timing().order_idle;
  std::uint64_t seen = 0;
  Active active;
  while (!shutdown->load() && events.receiver_alive()) {
    std::optional<std::string> wanted;
    {
      std::unique_lock lock(mutex_);
      if (generation_ == seen && !active.request) {
        wanted_changed_.wait_for(lock, idle, [&] { return generation_ != seen; });
      }
      if (generation_ != seen) {
        seen = generation_;
        wanted = wanted_;
      }
    }
    if (wanted) {
      if (active.request) active.request->cancel();
      {
        // A close is priced from `latest`: an earlier symbol's quote would only grow stale.
        std::lock_guard lock(mutex_);
        latest_.clear();
      }
      active = Active{};
      active.symbol = *wanted;
      active.quote.symbol = *wanted;
      auto client = handle->client();
      if (!client) break;
      auto contract = handle->contracts().resolve(**client, *wanted, handle->timing().request_timeout);
      if (!contract) {
        diag_line(fmt::format("[ibkr] no quotes for {}: {}", *wanted, contract.error().message));
        continue;
      }
      active.contract = std::move(*contract);
      open(active, *handle);
      continue;
    }
    if (!active.request) continue;
    auto item = active.request->next_for(idle);
    if (!item) {
      if (item.error() == tws::NoItem::Ended) active.request.reset();
      continue;
    }
    take(active, *item, *handle, events);
  }
  if (active.request) active.request->cancel();
  diag_line("[ibkr] quote feed thread exited");
}

}  // namespace ztx::ibkr
