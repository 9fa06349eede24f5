// The kinds of change a connector reports. Events are moved whole through the event queue;
// the receiver owns them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "candles.hpp"
#include "records.hpp"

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
  // When the quote arrived (ms since the epoch): the minute of its candle. Zero: not stamped yet
  // (the session stamps it as the event reaches the state).
  std::int64_t received_ms = 0;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
};
// A symbol whose quotes the broker will not give: it does not know the symbol, or the account's
// limit on symbols followed at once is reached. Said once per subscription; the row shows it.
enum class QuoteTrouble : std::uint8_t { UnknownSymbol, TickerLimit };
struct NoQuotes {
  std::string symbol;
  QuoteTrouble trouble = QuoteTrouble::UnknownSymbol;
};
// The day's one-minute bars of `symbol` as the broker served them, or why it refused them.
struct PriceHistory {
  std::string symbol;
  std::vector<Candle> bars;
  // Loaded, or refused: for pacing (too many history requests of late) or another `reason`.
  HistoryState state = HistoryState::Loaded;
  std::string reason;
};
// What a symbol search found for `query` (a command's answer, not a push).
struct SymbolSuggestions {
  std::string query;
  std::vector<SymbolSuggest> suggestions;
};
struct Heartbeat {};
// How the broker's connection looks from a push thread: data arrived that carries no other event
// (a server heartbeat, a successful poll), reads fail while the socket stays open, or the
// connection is gone. `reason` says why for the two bad kinds ("connection reset").
struct Link {
  enum class Kind : std::uint8_t { Alive, Stale, Lost };
  Kind kind = Kind::Alive;
  std::string reason;
};

using BrokerEvent = std::variant<Accounts, AccountSwitched, AccountMetrics, Orders, Positions,
                                 Instruments, PriceUpdate, PriceHistory, NoQuotes, SymbolSuggestions,
                                 ShortLocateDestinations, Heartbeat, Link>;

}  // namespace ztx::event
