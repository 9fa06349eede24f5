// The IBKR handle's history request: the day's one-minute bars of one symbol, or TWS's refusal.
#include <fmt/format.h>

#include "ibkr/conversions.hpp"
#include "ibkr/ibkr.hpp"

namespace ztx::ibkr {

Result<event::PriceHistory> IbkrHandle::price_history(const std::string& symbol) {
  auto client = this->client();
  if (!client) return fail(client.error());
  auto contract = contracts_->resolve(**client, symbol, timing_.request_timeout);
  if (!contract) return fail(contract.error());
  tws::HistoryQuery query;
  // TWS reports no trades for a currency pair, and its day has no regular hours.
  if (contract->sec_type == "CASH") {
    query.source = tws::BarSource::Midpoint;
    query.regular_hours = false;
  }
  auto answer = (*client)->fetch_historical_data(*contract, query, timing_.history_timeout);
  if (!answer) {
    return fail(Error::link(fmt::format("History of {} failed: {}", symbol, answer.error().message)));
  }
  event::PriceHistory history{.symbol = symbol};
  if (const auto* refused = std::get_if<tws::ErrorNotice>(&*answer)) {
    history.state = tws::is_pacing_violation(*refused) ? HistoryState::RefusedPacing
                                                       : HistoryState::Refused;
    history.reason = refused->message;
    return history;
  }
  history.bars = candles_from_bars(std::get<tws::HistoricalData>(*answer).bars);
  return history;
}

}  // namespace ztx::ibkr
