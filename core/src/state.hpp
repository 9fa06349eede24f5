// `AppState`: the broker-neutral picture of one connection, folded from `BrokerEvent`s by `apply`.
// A plain value owned by one thread at a time (the connector while connecting, then the event
// loop). Also owns the core library's diagnostic switch (`ZTX_DEBUG`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "event.hpp"
#include "records.hpp"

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
  // Symbols the broker gives no quotes for, and why; a quote that arrives later clears the mark.
  std::unordered_map<std::string, event::QuoteTrouble> no_quotes;
  // The first price each symbol showed (`change_price`): what its
  // change is measured against where the broker gives no previous close.
  std::unordered_map<std::string, double> first_prices;
  // One-minute candles of every symbol quoted this session, and their history requests' fate.
  CandleBook candles;
  // The answer of the latest symbol search.
  std::optional<event::SymbolSuggestions> symbol_suggestions;
  std::unordered_map<std::string, AccountMetrics> metrics_cache;
  std::unordered_map<std::string, std::vector<Position>> pending_positions;
  std::unordered_map<std::string, std::vector<Order>> pending_orders;
  // Counts the times `apply` replaced or emptied `orders`, so a reader can tell cheaply whether
  // the list changed since it last looked.
  std::uint64_t orders_generation = 0;
  // The same for `positions`: the held symbols' quotes are followed anew when it moves.
  std::uint64_t positions_generation = 0;

  std::optional<std::string> current_account_id() const;
  // True for an empty id, when no account is current, or when the id is the current one.
  bool is_current_account(const std::string& account_id) const;
  void apply(event::BrokerEvent event);

  // Look-ups by key; null when there is none. The account by id among the login's accounts, the
  // position the current account holds in a symbol (by `position_symbol`), the instrument of a
  // symbol.
  const Account* account(std::string_view id) const;
  const Position* position(std::string_view symbol) const;
  const Instrument* instrument(std::string_view symbol) const;
};

// The symbol a position row stands for: its symbol, else its position code (a row without a
// symbol is drawn, selected and closed by that code); empty when it has neither.
std::string position_symbol(const Position& position);

// The id a close names a position by: its `uid`, else its key's position code; empty when it has
// neither.
std::string position_code(const Position& position);


}  // namespace ztx
