// The nine kinds of change a connector reports. Events are moved whole through the event queue;
// the receiver owns them.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "types.hpp"

namespace ztx::event {

struct Accounts {
  std::vector<Account> accounts;
  std::optional<Account> current_account;
};
struct AccountSwitched {
  std::string account_id;
};
struct AccountMetrics {
  std::string account_id;  // empty when the producer does not know the account
  ztx::AccountMetrics metrics;
};
struct Orders {
  std::string account_id;
  std::vector<Order> orders;
};
struct Positions {
  std::string account_id;
  std::vector<Position> positions;
};
struct Instruments {
  std::vector<Instrument> instruments;
};
struct PriceUpdate {
  PriceQuote quote;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
};
struct Heartbeat {};

using BrokerEvent = std::variant<Accounts, AccountSwitched, AccountMetrics, Orders, Positions,
                                 Instruments, PriceUpdate, ShortLocateDestinations, Heartbeat>;

}  // namespace ztx::event
