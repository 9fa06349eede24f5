// Decoding of the DXtrade push channel: Atmosphere frame text → `WsEnvelope` → `DxTradeMessage`
// → `BrokerEvent`s, plus the wire records of the message bodies. Called by the push thread and
// the handshake (ws.cpp). Pure transformations of owned values; safe from any thread. Nothing here
// throws or fails: undecodable parts are reported on the "[ws]" diagnostic lines and dropped.
// Implemented in push/: frame.cpp (Atmosphere frames → envelopes), messages.cpp (envelope →
// message → events), wire_records.cpp (message bodies), quote_fast_path.cpp (QUOTE envelopes
// read without a JSON tree); push/internals.hpp holds what those files and the tests share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "event.hpp"  // BrokerEvent, with the program records it carries (core records.hpp)

namespace ztx::dxtrade {

// ---- Wire records of the message bodies ------------------------------------------------------

// One account as the back end describes it. `id` arrives as a string or a number.
struct DxTradeAccount {
  Json id;
  std::optional<std::string> account_code;
  std::optional<bool> paper_money;
  std::optional<std::string> cash_type;
  std::optional<std::vector<std::string>> trade_asset_types;
  std::optional<std::string> currency;

  Account into_normalized() &&;

  friend bool operator==(const DxTradeAccount&, const DxTradeAccount&) = default;
};

struct AccountsBody {
  std::optional<DxTradeAccount> current_account;
  std::vector<DxTradeAccount> available_accounts;
};

struct AccountMetricsBody {
  std::optional<AccountMetrics> all_metrics;
};

struct ShortLocateDestinationsBody {
  std::vector<std::string> destination_codes;
};

struct QuoteWire {
  std::optional<std::string> symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> mark_price;
  std::optional<std::int64_t> date;  // epoch milliseconds

  friend bool operator==(const QuoteWire&, const QuoteWire&) = default;
};

struct TradeWire {
  std::optional<std::string> symbol;
  std::optional<double> last;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> quantity;
  std::optional<std::int64_t> time;  // epoch milliseconds
  std::optional<std::int64_t> last_direction;

  friend bool operator==(const TradeWire&, const TradeWire&) = default;
};

struct SummaryWire {
  std::optional<std::string> symbol;
  std::optional<double> day_high;
  std::optional<double> day_low;
  std::optional<double> day_open;
  std::optional<double> day_close_price;
  std::optional<double> prev_day_close;
  std::optional<std::int64_t> open_interest;
  std::optional<std::int64_t> quantity;

  friend bool operator==(const SummaryWire&, const SummaryWire&) = default;
};

// ---- Decoded messages ------------------------------------------------------------------------

struct DxTradeMessage {
  struct Accounts {
    std::optional<DxTradeAccount> current_account;
    std::vector<DxTradeAccount> available_accounts;
    friend bool operator==(const Accounts&, const Accounts&) = default;
  };
  struct AccountSwitched {
    std::string account_id;
    friend bool operator==(const AccountSwitched&, const AccountSwitched&) = default;
  };
  struct AccountMetrics {
    ztx::AccountMetrics metrics;
    std::string account_id;  // the envelope's account text
    friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
  };
  struct Orders {
    std::string account_id;
    std::vector<Order> orders;
    friend bool operator==(const Orders&, const Orders&) = default;
  };
  struct Positions {
    std::string account_id;
    std::vector<Position> positions;
    friend bool operator==(const Positions&, const Positions&) = default;
  };
  struct Instruments {
    std::vector<Instrument> instruments;
    friend bool operator==(const Instruments&, const Instruments&) = default;
  };
  struct Quote {
    std::vector<PriceQuote> quotes;
    friend bool operator==(const Quote&, const Quote&) = default;
  };
  struct Trade {
    std::vector<PriceQuote> quotes;
    friend bool operator==(const Trade&, const Trade&) = default;
  };
  // Summaries are only checked; they never carry quotes.
  struct Summary {
    std::vector<PriceQuote> quotes;
    friend bool operator==(const Summary&, const Summary&) = default;
  };
  struct ShortLocateDestinations {
    std::vector<std::string> destinations;
    friend bool operator==(const ShortLocateDestinations&, const ShortLocateDestinations&) = default;
  };
  // An unknown type, or a body that did not decode.
  struct Unhandled {
    std::string type;
    Json body;
    friend bool operator==(const Unhandled&, const Unhandled&) = default;
  };

  using Variant = std::variant<Accounts, AccountSwitched, AccountMetrics, Orders, Positions,
                               Instruments, Quote, Trade, Summary, ShortLocateDestinations,
                               Unhandled>;
  Variant value;

  // Zero or more events, in the order the push thread must send them.
  std::vector<event::BrokerEvent> into_broker_events() &&;

  friend bool operator==(const DxTradeMessage&, const DxTradeMessage&) = default;
};

// ---- Envelopes and frames --------------------------------------------------------------------

struct WsEnvelope {
  std::string type;
  Json account_id;  // null when the key is missing
  Json body;        // null when the key is missing
  // The first key given twice inside one of the body's records (raw values inside records keep
  // the last occurrence); the body then does not decode.
  std::optional<std::string> record_duplicate;

  // `value_to_string` of `account_id`: empty when missing or null.
  std::string account_text() const;
  // Exactly one message; a body that does not decode gives `Unhandled` (with a "[ws]" line).
  DxTradeMessage into_message() &&;
};

struct AtmosphereFrame {
  std::optional<std::string> tracking_id;
  std::vector<DxTradeMessage> messages;  // in frame order
};

// Splits one push frame into its tracking id and messages. A length prefix is honoured where the
// text it announces (counted in UTF-16 units) is one envelope; other parts are split at "|".
AtmosphereFrame parse_atmosphere_frame(std::string_view frame);

// null → "", a string → itself, anything else → compact JSON text.
std::string value_to_string(const Json& value);

}  // namespace ztx::dxtrade
