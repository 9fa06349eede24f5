// Envelope → message → events: the per-type body decoding, order normalisation, account
// normalisation.
#include "utf8.hpp"
#include "dxtrade/push.hpp"

#include <cstdlib>
#include <initializer_list>

#include "dxtrade/push/internals.hpp"

namespace ztx::dxtrade {

// Turns a decoded envelope into a typed message, and that message into broker events.
// `into_message` picks a body decoder by the envelope's type and, but for ACCOUNT_SWITCHED, runs
// it through `decode_body`, where a refused body becomes an `Unhandled` message instead of an
// error. `into_broker_events` then moves the message's contents into events; `Unhandled` yields no
// event, just a diagnostic line. Both steps move out of the object they are called on, so its
// contents must not be used afterwards.
std::string value_to_string(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return detail::compact(value);
}

// The id is kept as raw JSON until here, so a string "42" and a number 42 both become the text 42,
// and null becomes an empty text.
Account DxTradeAccount::into_normalized() && {
  Account a;
  a.id = value_to_string(id);
  a.account_code = std::move(account_code);
  a.cash_type = std::move(cash_type);
  a.trade_asset_types = std::move(trade_asset_types);
  a.currency = std::move(currency);
  a.paper_money = paper_money;
  return a;
}

// A null id gives an empty text, which `normalise_order` reads as "no account known".
std::string WsEnvelope::account_text() const { return value_to_string(account_id); }

namespace detail {

std::string compact(const Json& value) {
  // Indent -1 keeps the output on one line, and `false` leaves non-ASCII text unescaped.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// A record's place in a body; "*" stands for any key or list position.
using PathPattern = std::initializer_list<std::string_view>;

bool matches(std::span<const std::string_view> path, PathPattern pattern) {
  // Lengths must agree, so a pattern never matches a mere prefix: {"*"} accepts the path "0" but
  // not "0", "legs". This also keeps `p` within the pattern in the loop below.
  if (path.size() != pattern.size()) return false;
  auto p = pattern.begin();
  for (const auto& token : path) {
    if (*p != "*" && *p != token) return false;
    ++p;
  }
  return true;
}

}  // namespace

// The body itself has the empty path, written {} in the patterns. For ORDERS the path "3", "legs",
// "0" is a record, while "3", "legs" is just the list holding it. A type that is not listed has no
// records.
bool is_record_path(std::string_view type, std::span<const std::string_view> path) {
  auto any = [&](std::initializer_list<PathPattern> patterns) {
    for (auto pattern : patterns) {
      if (matches(path, pattern)) return true;
    }
    return false;
  };
  if (type == "ACCOUNTS") return any({{}, {"currentAccount"}, {"availableAccounts", "*"}});
  if (type == "ACCOUNT_METRICS") return any({{}, {"allMetrics"}});
  if (type == "ORDERS") return any({{"*"}, {"*", "legs", "*"}});
  if (type == "POSITIONS") return any({{"*"}, {"*", "positionKey"}});
  if (type == "SHORT_LOCATE_DESTINATIONS") return any({{}});
  if (type == "QUOTE" || type == "TRADE" || type == "SUMMARY" || type == "INSTRUMENTS") {
    return any({{"*"}});
  }
  return false;
}

// Each step fills a field that is still absent and leaves a value that was sent untouched, so
// running it twice changes nothing.
void normalise_order(Order& order, const std::string& account_text) {
  if (!order.account && !account_text.empty()) order.account = account_text;
  // The object map keeps keys in ascending byte order, so the first key is the smallest.
  if (!order.instrument && order.instruments && order.instruments->is_object() &&
      !order.instruments->empty()) {
    // With the keys "B" and "A" the instrument becomes "A", whatever order they were sent in. The
    // emptiness check above is what makes `begin()` usable.
    order.instrument = order.instruments->begin().key();
  }
  // The sign decides: -5 gives SELL, 5 gives BUY, and zero counts as BUY. Without a quantity the
  // side stays absent.
  if (!order.side && order.quantity) order.side = *order.quantity >= 0 ? "BUY" : "SELL";
  if (!order.time_in_force) order.time_in_force = order.tif;
  if (!order.issue_time && order.created_time) order.issue_time = epoch_ms_to_iso(*order.created_time);
  if (!order.transaction_time) {
    // The last fill takes precedence over the last modification; with neither, the time stays
    // absent.
    if (order.last_fill_time) {
      order.transaction_time = epoch_ms_to_iso(*order.last_fill_time);
    } else if (order.modified_time) {
      order.transaction_time = epoch_ms_to_iso(*order.modified_time);
    }
  }
}

}  // namespace detail

namespace {

using detail::ws_line;

// Records refuse a key given twice; raw values inside them keep the last one.
Result<void> refuse_duplicates(const WsEnvelope& envelope) {
  if (envelope.record_duplicate) {
    return fail(Error::json(fmt::format("duplicate field `{}`", *envelope.record_duplicate)));
  }
  return ok();
}

// Takes both parts by value, so callers can move them out of the envelope.
DxTradeMessage unhandled(std::string type, Json body) {
  return {DxTradeMessage::Unhandled{std::move(type), std::move(body)}};
}

// Decodes the body with `decode` and builds the message with `build`; a failure writes the
// type's failure line and keeps the body for the "Unhandled" line.
template <class Decode, class Build>
DxTradeMessage decode_body(WsEnvelope& envelope, Decode decode, Build build) {
  using Decoded = decltype(decode(envelope.body));
  // Checked before decoding, so a repeated key is reported even when the body also has a field of
  // the wrong type.
  auto refused = refuse_duplicates(envelope);
  // A placeholder that every path below overwrites.
  Decoded decoded = fail(Error::json("not decoded"));
  if (!refused) {
    decoded = fail(std::move(refused.error()));
  } else {
    // The decoders report errors as values; anything the JSON library still throws is one too.
    try {
      decoded = decode(envelope.body);
    } catch (const std::exception& e) {
      decoded = fail(Error::json(e.what()));
    }
  }
  if (!decoded) {
    // Must come before the moves below, which empty the type it prints.
    ws_line("[ws] Failed to parse {} body: {}", envelope.type, decoded.error().message);
    return unhandled(std::move(envelope.type), std::move(envelope.body));
  }
  // Runs outside the `try`, and only on success, so `build` may itself move the envelope's type
  // and body.
  return build(std::move(*decoded));
}

// Entries without a symbol are dropped, so the result can be shorter than the input; absent prices
// stay absent.
std::vector<PriceQuote> quotes_from(std::vector<QuoteWire>&& wires) {
  std::vector<PriceQuote> quotes;
  quotes.reserve(wires.size());
  for (auto& w : wires) {
    if (!w.symbol) continue;
    quotes.push_back(PriceQuote{std::move(*w.symbol), w.bid, w.ask, w.mark_price, w.date});
  }
  return quotes;
}

// The last trade price goes into the slot that the quote overload fills with the mark price, and
// the trade time into its date slot. Bid and ask stay absent.
std::vector<PriceQuote> quotes_from(std::vector<TradeWire>&& wires) {
  std::vector<PriceQuote> quotes;
  quotes.reserve(wires.size());
  for (auto& w : wires) {
    if (!w.symbol) continue;
    quotes.push_back(PriceQuote{std::move(*w.symbol), std::nullopt, std::nullopt, w.last, w.time});
  }
  return quotes;
}

// A summary carries the previous session's close, which the watchlist's change is measured
// against; its other fields are not shown.
std::vector<PriceQuote> quotes_from(std::vector<SummaryWire>&& wires) {
  std::vector<PriceQuote> quotes;
  for (auto& w : wires) {
    // Without a previous close there is nothing to pass on, so the entry is dropped even if its
    // other fields are set.
    if (!w.symbol || !w.prev_day_close) continue;
    PriceQuote quote{.symbol = std::move(*w.symbol)};
    quote.close = w.prev_day_close;
    quotes.push_back(std::move(quote));
  }
  return quotes;
}

}  // namespace

DxTradeMessage WsEnvelope::into_message() && {
  using M = DxTradeMessage;
  // Taken as a text up front, because the builders below capture it by reference and move it into
  // the message.
  std::string account = account_text();

  if (type == "ACCOUNTS") {
    return decode_body(*this, detail::decode_accounts_body, [](AccountsBody b) {
      return M{M::Accounts{std::move(b.current_account), std::move(b.available_accounts)}};
    });
  }
  if (type == "ACCOUNT_SWITCHED") {
    std::string id;
    // Decoded leniently: a body that is no object, or an `accountId` that is missing or not a
    // string, gives an empty id rather than a failure.
    if (body.is_object()) {
      auto it = body.find("accountId");
      if (it != body.end() && it->is_string()) id = it->get<std::string>();
    }
    ws_line("[ws] ACCOUNT_SWITCHED to {}", id);
    return M{M::AccountSwitched{std::move(id)}};
  }
  if (type == "ACCOUNT_METRICS") {
    return decode_body(*this, detail::decode_account_metrics_body, [&](AccountMetricsBody b) {
      // Without metrics there is nothing to report, but it is no failure either.
      if (!b.all_metrics) return unhandled(std::move(type), std::move(body));
      return M{M::AccountMetrics{std::move(*b.all_metrics), std::move(account)}};
    });
  }
  if (type == "ORDERS") {
    // `ws_line` checks the switch too, but its arguments are evaluated before the call; this outer
    // check avoids serialising the body when diagnostics are off.
    if (ztx::debug_enabled()) ws_line("[ws] ORDERS raw body: {}", detail::compact(body));
    return decode_body(*this, [](const Json& b) { return decode_orders(b); },
                       [&](std::vector<Order> orders) {
                         // Has to run before the next line moves `account` away, as each order may
                         // need a copy of it.
                         for (auto& order : orders) detail::normalise_order(order, account);
                         return M{M::Orders{std::move(account), std::move(orders)}};
                       });
  }
  if (type == "POSITIONS") {
    if (ztx::debug_enabled()) ws_line("[ws] POSITIONS raw body: {}", detail::compact(body));
    return decode_body(*this, [](const Json& b) { return decode_positions(b); },
                       [&](std::vector<Position> positions) {
                         return M{M::Positions{std::move(account), std::move(positions)}};
                       });
  }
  // QUOTE, TRADE and SUMMARY all end up as lists of `PriceQuote`; the wire type selects the
  // `quotes_from` overload.
  if (type == "QUOTE") {
    return decode_body(*this, detail::decode_quote_wires, [](std::vector<QuoteWire> wires) {
      return M{M::Quote{quotes_from(std::move(wires))}};
    });
  }
  if (type == "TRADE") {
    return decode_body(*this, detail::decode_trade_wires, [](std::vector<TradeWire> wires) {
      return M{M::Trade{quotes_from(std::move(wires))}};
    });
  }
  if (type == "SUMMARY") {
    return decode_body(*this, detail::decode_summary_wires,
                       [](std::vector<SummaryWire> wires) {
                         return M{M::Summary{quotes_from(std::move(wires))}};
                       });
  }
  if (type == "SHORT_LOCATE_DESTINATIONS") {
    return decode_body(*this, detail::decode_short_locate_body, [](ShortLocateDestinationsBody b) {
      return M{M::ShortLocateDestinations{std::move(b.destination_codes)}};
    });
  }
  if (type == "INSTRUMENTS") {
    return decode_body(*this, [](const Json& b) { return decode_instruments(b); },
                       [](std::vector<Instrument> instruments) {
                         return M{M::Instruments{std::move(instruments)}};
                       });
  }
  // An unknown type keeps its body and writes no failure line, unlike a known type whose body was
  // refused.
  return unhandled(std::move(type), std::move(body));
}

// Price messages give one event per quote, so three quotes make three events and an empty list
// makes none. The other handled types give exactly one event, even when their list is empty.
std::vector<event::BrokerEvent> DxTradeMessage::into_broker_events() && {
  std::vector<event::BrokerEvent> events;
  auto price_updates = [&](std::vector<PriceQuote>& quotes) {
    events.reserve(quotes.size());
    for (auto& q : quotes) events.emplace_back(event::PriceUpdate{std::move(q)});
  };
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Accounts>) {
          event::Accounts e;
          e.accounts.reserve(m.available_accounts.size());
          // `into_normalized` can be called on rvalues only, hence the move on each element.
          for (auto& a : m.available_accounts) e.accounts.push_back(std::move(a).into_normalized());
          if (m.current_account) e.current_account = std::move(*m.current_account).into_normalized();
          events.emplace_back(std::move(e));
        } else if constexpr (std::is_same_v<T, AccountSwitched>) {
          events.emplace_back(event::AccountSwitched{std::move(m.account_id)});
        } else if constexpr (std::is_same_v<T, AccountMetrics>) {
          // The account id comes first here, while the message was built with the metrics first.
          events.emplace_back(event::AccountMetrics{std::move(m.account_id), std::move(m.metrics)});
        } else if constexpr (std::is_same_v<T, Orders>) {
          events.emplace_back(event::Orders{std::move(m.account_id), std::move(m.orders)});
        } else if constexpr (std::is_same_v<T, Positions>) {
          events.emplace_back(event::Positions{std::move(m.account_id), std::move(m.positions)});
        } else if constexpr (std::is_same_v<T, Instruments>) {
          events.emplace_back(event::Instruments{std::move(m.instruments)});
        } else if constexpr (std::is_same_v<T, Quote> || std::is_same_v<T, Trade> ||
                             std::is_same_v<T, Summary>) {
          price_updates(m.quotes);
        } else if constexpr (std::is_same_v<T, ShortLocateDestinations>) {
          events.emplace_back(event::ShortLocateDestinations{std::move(m.destinations)});
        } else {
          // Makes a newly added message alternative a compile error until it gets its own branch,
          // instead of being treated as unhandled.
          static_assert(std::is_same_v<T, Unhandled>);
          // Spares the serialising of the body, which would otherwise happen before `ws_line`
          // could decline it.
          if (ztx::debug_enabled()) {
            ws_line("[ws] Unhandled message type={} body={}", m.type,
                    first_chars(detail::compact(m.body), 200));
          }
        }
      },
      value);
  return events;
}

}  // namespace ztx::dxtrade
