// `AppState`: the broker-neutral picture of one connection, folded from `BrokerEvent`s by `apply`.
// A plain value owned by one thread at a time (the connector while connecting, then the event
// loop). Also owns the core library's diagnostic switch (`ZTX_DEBUG`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "event.hpp"
#include "types.hpp"

namespace ztx {

struct AppState {
  std::optional<AccountMetrics> metrics;
  std::vector<Account> accounts;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Instrument> instruments;
  std::vector<std::string> short_locate_destinations;
  std::optional<Account> current_account;
  std::unordered_map<std::string, PriceQuote> quotes;
  std::unordered_map<std::string, AccountMetrics> metrics_cache;
  std::unordered_map<std::string, std::vector<Position>> pending_positions;
  std::unordered_map<std::string, std::vector<Order>> pending_orders;
  // Counts the times `apply` replaced or emptied `orders`, so a reader can tell cheaply whether
  // the list changed since it last looked.
  std::uint64_t orders_generation = 0;

  std::optional<std::string> current_account_id() const;
  // True for an empty id, when no account is current, or when the id is the current one.
  bool is_current_account(const std::string& account_id) const;
  void apply(event::BrokerEvent event);
};


}  // namespace ztx
