/*
 * Folds broker events one at a time into the state of the current account, its positions, orders
 * and metrics, and into quotes, candles and instruments. `apply` picks a branch by event type at
 * compile time and moves the payload in. Lists that arrive before an account is known wait in the
 * pending maps until an accounts event names one. Replacing or clearing positions or orders raises
 * the matching generation counter, so a reader can notice a change by comparing numbers.
 */
#include "state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "diag.hpp"
#include "price_format.hpp"
#include "quote_change.hpp"

namespace ztx {

namespace {

// Callers guard with `debug_enabled()` so that the arguments (debug forms of optionals and lists)
// are not even built on the quote path when diagnostics are off.
template <class... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
  diag_line(fmt::format(format, std::forward<Args>(args)...));
}

// An absent map prints as `None` and an empty one as `Some({})`, so the two can be told apart in
// the log. Entries come out in key order.
std::string debug_map(const std::optional<std::map<std::string, std::string>>& map) {
  if (!map) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto& [k, v] : *map) {
    if (!first) out += ", ";
    first = false;
    out += debug_str(k) + ": " + debug_str(v);
  }
  return out + "})";
}

// Gives a position its symbol through the instrument id in its key. A symbol already there wins,
// and the first instrument with that id ends the search. A position with no match stays without a
// symbol, and `position_symbol` then falls back to the position code.
void fill_symbols(std::vector<Position>& positions, const std::vector<Instrument>& instruments) {
  for (auto& position : positions) {
    if (position.symbol || !position.position_key || !position.position_key->instrument_id)
      continue;
    const auto& wanted = *position.position_key->instrument_id;
    for (const auto& instrument : instruments) {
      if (instrument.id == wanted) {
        position.symbol = instrument.symbol;
        break;
      }
    }
  }
}

// No id and no cached entry both give nullopt, so a switch to an account not heard from yet blanks
// the metrics instead of showing the previous account's.
std::optional<AccountMetrics> cached(const std::unordered_map<std::string, AccountMetrics>& cache,
                                     const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto it = cache.find(*id);
  if (it == cache.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::string> AppState::current_account_id() const {
  if (!current_account) return std::nullopt;
  return current_account->id;
}

// An empty id means the report names no account and is taken as the current one's. With no current
// account every id matches, which is why the positions and orders branches test for that case
// first and buffer.
bool AppState::is_current_account(const std::string& account_id) const {
  return account_id.empty() || !current_account || current_account->id == account_id;
}

// The pointer leads into `accounts`, so it must not be kept across an `apply` that replaces the
// list. The same holds for `position` and its vector.
const Account* AppState::account(std::string_view id) const {
  const auto found = std::find_if(accounts.begin(), accounts.end(),
                                  [&](const Account& a) { return a.id == id; });
  return found == accounts.end() ? nullptr : &*found;
}

// Compares with the symbol `position_symbol` works out, so a position lacking its own symbol can
// still be found by its position code.
const Position* AppState::position(std::string_view symbol) const {
  const auto found = std::find_if(positions.begin(), positions.end(),
                                  [&](const Position& p) { return position_symbol(p) == symbol; });
  return found == positions.end() ? nullptr : &*found;
}

const Instrument* AppState::instrument(std::string_view symbol) const {
  return find_instrument(instruments, symbol);
}

// An empty string means that the position has neither a symbol nor a code in its key.
std::string position_symbol(const Position& position) {
  if (position.symbol) return *position.symbol;
  if (position.position_key && position.position_key->position_code) {
    return *position.position_key->position_code;
  }
  return {};
}

// Prefers `uid` to the code in the key, so the result can differ from what `position_symbol` falls
// back to.
std::string position_code(const Position& position) {
  if (position.uid) return *position.uid;
  if (position.position_key && position.position_key->position_code) {
    return *position.position_key->position_code;
  }
  return {};
}

// Takes the event by value so the branches may move its lists out. The closing `static_assert`
// turns a new event type without a branch into a compile error. A `return` inside a branch leaves
// only the lambda, which ends the handling of that event.
void AppState::apply(event::BrokerEvent ev) {
  std::visit(
      [this](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::Accounts>) {
          // A copy of the id, not a reference: it is compared and logged while `current_account`
          // is about to be replaced.
          auto old_id = current_account_id();
          std::optional<std::string> new_id;
          if (e.current_account) new_id = e.current_account->id;
          if (debug_enabled())
            debug("[state] ACCOUNTS: old_current={} new_current={} available={}", debug_opt(old_id),
                  debug_opt(new_id), e.accounts.size());
          // The same account listed again keeps its positions, orders and metrics. A different
          // one, or none, clears the lists at once so that no row of the old account shows under
          // the new name.
          if (old_id != new_id) {
            metrics = cached(metrics_cache, new_id);
            positions.clear();
            ++positions_generation;
            orders.clear();
            ++orders_generation;
            if (debug_enabled())
              debug("[state] Account changed — metrics_cached={}", metrics.has_value());
          }
          current_account = std::move(e.current_account);
          accounts = std::move(e.accounts);
          // Runs after the clearing above, which would otherwise wipe the buffered lists. With no
          // account before and positions waiting, `positions_generation` goes up by two: once for
          // the clear, once for the buffered list.
          if (current_account) {
            const std::string& id = current_account->id;
            if (auto it = pending_positions.find(id); it != pending_positions.end()) {
              auto list = std::move(it->second);
              pending_positions.erase(it);
              // Symbols are filled in now, with the instruments known at this moment, because the
              // list was buffered as it came.
              fill_symbols(list, instruments);
              if (debug_enabled())
                debug("[state] Applying {} buffered positions for account {}", list.size(), id);
              positions = std::move(list);
              ++positions_generation;
            }
            if (auto it = pending_orders.find(id); it != pending_orders.end()) {
              auto list = std::move(it->second);
              pending_orders.erase(it);
              if (debug_enabled())
                debug("[state] Applying {} buffered orders for account {}", list.size(), id);
              orders = std::move(list);
              ++orders_generation;
            }
          }
          // Lists buffered for other accounts are dropped here, even when the event names no
          // current account.
          pending_positions.clear();
          pending_orders.clear();
        } else if constexpr (std::is_same_v<E, event::AccountSwitched>) {
          auto old_id = current_account_id();
          if (debug_enabled())
            debug("[state] ACCOUNT_SWITCHED: old={} new={}", debug_opt(old_id), e.account_id);
          auto found = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const Account& a) { return a.id == e.account_id; });
          // An unknown id changes nothing: the old account stays current with its data.
          if (found == accounts.end()) {
            if (debug_enabled())
              debug("[state] ACCOUNT_SWITCHED: account {} not found in accounts list",
                    e.account_id);
            return;
          }
          // Worked out before the assignment below, and it decides whether the lists survive. A
          // repeated switch to the current account keeps them and leaves both generations alone.
          const bool same = old_id == e.account_id;
          current_account = *found;
          metrics = cached(metrics_cache, e.account_id);
          if (!same) {
            positions.clear();
            ++positions_generation;
            orders.clear();
            ++orders_generation;
          }
          if (debug_enabled())
            debug("[state] Switched to account {}, same={}, metrics_cached={}", e.account_id, same,
                  metrics.has_value());
        } else if constexpr (std::is_same_v<E, event::AccountMetrics>) {
          const bool matches = is_current_account(e.account_id);
          if (debug_enabled())
            debug("[state] ACCOUNT_METRICS accountId={} current={} matches={}",
                  debug_str(e.account_id), debug_opt(current_account_id()), matches);
          // Metrics of every named account are cached, current or not, so a later switch can show
          // them at once. This copy has to come before the move below empties `e.metrics`.
          if (!e.account_id.empty()) metrics_cache[e.account_id] = e.metrics;
          if (matches) {
            if (debug_enabled())
              debug("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}",
                    debug_opt(e.metrics.equity), debug_opt(e.metrics.stock_buying_power),
                    debug_opt(e.metrics.open_pl), debug_opt(e.metrics.day_closed_pl));
            metrics = std::move(e.metrics);
          }
        } else if constexpr (std::is_same_v<E, event::Positions>) {
          // The newest list for an account replaces the one buffered before. Once an account is
          // current, a list for another account is ignored.
          if (!current_account && !e.account_id.empty()) {
            pending_positions[e.account_id] = std::move(e.positions);
          } else if (is_current_account(e.account_id)) {
            fill_symbols(e.positions, instruments);
            positions = std::move(e.positions);
            ++positions_generation;
          }
        } else if constexpr (std::is_same_v<E, event::Orders>) {
          if (!current_account && !e.account_id.empty()) {
            pending_orders[e.account_id] = std::move(e.orders);
          } else if (is_current_account(e.account_id)) {
            orders = std::move(e.orders);
            ++orders_generation;
          }
        } else if constexpr (std::is_same_v<E, event::Instruments>) {
          // An instrument with a known symbol replaces the old one in its place; a new one goes to
          // the end. Updating in place keeps one entry per symbol for the lookups that walk this
          // list.
          for (auto& instrument : e.instruments) {
            if (debug_enabled())
              debug("[state] INSTRUMENT sym={} additionalFields={}", debug_opt(instrument.symbol),
                    debug_map(instrument.additional_fields));
            auto same =
                std::find_if(instruments.begin(), instruments.end(),
                             [&](const Instrument& i) { return i.symbol == instrument.symbol; });
            if (same != instruments.end())
              *same = std::move(instrument);
            else
              instruments.push_back(std::move(instrument));
          }
        } else if constexpr (std::is_same_v<E, event::PriceUpdate>) {
          const PriceQuote& q = e.quote;
          if (debug_enabled())
            debug("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", q.symbol,
                  debug_opt(q.bid), debug_opt(q.ask), debug_opt(q.last));
          // An update carries only what changed, so absent fields keep their stored value: with
          // 10.00 bid and 10.02 ask stored, an update of just a 10.01 bid leaves the ask at 10.02.
          auto [it, inserted] = quotes.try_emplace(q.symbol);
          PriceQuote& stored = it->second;
          if (inserted) stored.symbol = q.symbol;
          if (q.bid) stored.bid = q.bid;
          if (q.ask) stored.ask = q.ask;
          if (q.last) stored.last = q.last;
          if (q.time) stored.time = q.time;
          if (q.bid_size) stored.bid_size = q.bid_size;
          if (q.ask_size) stored.ask_size = q.ask_size;
          if (q.last_size) stored.last_size = q.last_size;
          if (q.close) stored.close = q.close;
          // Any price clears the no-quotes mark; an update with only sizes, a time or a close does
          // not.
          if (q.bid || q.ask || q.last) no_quotes.erase(q.symbol);
          // Needs the merged quote, so it comes after the fields above. An update without a
          // positive receive time has no place on the time axis and adds nothing to the candles.
          if (const auto price = candle_price(q, stored); price && e.received_ms > 0) {
            candles.series[q.symbol].fold(e.received_ms, *price);
          }
          // Set once per symbol, by the first update that leaves the stored quote with a usable
          // price, and not touched by later ones.
          if (!first_prices.contains(q.symbol)) {
            if (const auto price = change_price(stored)) first_prices.emplace(q.symbol, *price);
          }
          // Every update says what its prices are; a quote turns live again only when told.
          stored.delayed = q.delayed;
        } else if constexpr (std::is_same_v<E, event::PriceHistory>) {
          // A refusal leaves the candles built from quotes as they are: they go on.
          if (e.state == HistoryState::Loaded) candles.series[e.symbol].merge(e.bars);
          candles.history[e.symbol] = e.state;
          // Written on a refusal only and not removed by a later state, so read the reason
          // together with `history`.
          if (e.state == HistoryState::Refused) candles.history_reason[e.symbol] = std::move(e.reason);
        } else if constexpr (std::is_same_v<E, event::NoQuotes>) {
          if (debug_enabled()) debug("[state] NO_QUOTES symbol={}", e.symbol);
          no_quotes[e.symbol] = e.trouble;
        } else if constexpr (std::is_same_v<E, event::SymbolSuggestions>) {
          symbol_suggestions = std::move(e);
        } else if constexpr (std::is_same_v<E, event::ShortLocateDestinations>) {
          if (debug_enabled())
            debug("[state] SHORT_LOCATE_DESTINATIONS: {}", debug_list(e.destinations));
          short_locate_destinations = std::move(e.destinations);
        } else {
          // The connection's health is the session's business; the data stays as it was.
          static_assert(std::is_same_v<E, event::Heartbeat> || std::is_same_v<E, event::Link>);
        }
      },
      std::move(ev));
}

}  // namespace ztx
