#include "ledger.hpp"

#include <utility>

#include "fill_notice.hpp"

namespace ztx {

void Ledger::take_state(AppState state, Start start) {
  // The candles are of this session's quotes: a reconnect's gap is a gap in them, not their end.
  if (start == Start::Resumed) state.candles = std::move(state_.candles);
  state_ = std::move(state);
  folded_state_generation_.reset();
  ++orders_generation_;
  if (start == Start::Fresh) {
    fills_since_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  }
}

std::optional<std::string> Ledger::open_journal(const std::filesystem::path& path,
                                                const std::string& broker, const Log& log) {
  // Journal failures happen on the journal thread, where only the log can take them.
  auto journal = OrderLogger::start(
      path, [log](std::string text) { if (log) log("order journal: " + text); },
      JournalOptions{.broker = broker, .open = JournalOpen::OrKeepTrying});
  if (!journal) return journal.error();
  journal_ = std::move(*journal);
  // The orders the connection brought are seen as much as those pushed later.
  if (state_.current_account && !state_.orders.empty()) {
    journal_->log_orders(state_.current_account->id, state_.orders);
  }
  // Off until the file opens: the header's mark stays while it is so.
  if (const JournalHealth health = journal_->health(); !health.open) return health.reason;
  return std::nullopt;
}

std::optional<std::string> Ledger::journal_mark() const {
  if (!journal_) return std::nullopt;
  return ztx::journal_mark(journal_->health());
}

bool Ledger::journal_changed() {
  if (!journal_) return false;
  const std::uint64_t changes = journal_->health().changes;
  if (changes == journal_changes_seen_) return false;
  journal_changes_seen_ = changes;
  return true;
}

void Ledger::close_journal(JournalStop stop) {
  journal_changes_seen_ = 0;
  if (!journal_) return;
  if (stop == JournalStop::WaitForWrites) {
    (void)journal_->shutdown_and_wait(kJournalQuitWait);
  } else {
    journal_->shutdown();
  }
  journal_.reset();
}

void Ledger::clear() {
  state_ = AppState{};
  clear_orders();
  folded_state_generation_.reset();
  orders_account_.reset();
  active_symbol_.reset();
  quote_seen_.clear();
}

std::optional<std::chrono::seconds> Ledger::quote_age() const {
  if (!active_symbol_) return std::nullopt;
  const auto seen = quote_seen_.find(*active_symbol_);
  if (seen == quote_seen_.end()) return std::nullopt;
  const auto age = std::chrono::floor<std::chrono::seconds>(LinkHealth::Clock::now() - seen->second);
  if (age < kQuoteAgeShown) return std::nullopt;
  return age;
}

void Ledger::apply(BrokerEvent event) {
  if (auto* price = std::get_if<event::PriceUpdate>(&event)) {
    quote_seen_[price->quote.symbol] = LinkHealth::Clock::now();
    // A candle's minute is the quote's arrival on the wall clock, which the chart's axis shows.
    if (price->received_ms == 0) {
      price->received_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    }
  }
  const auto* orders = std::get_if<event::Orders>(&event);
  const bool carries_orders = orders != nullptr;
  if (orders && journal_) journal_->log_orders(orders->account_id, orders->orders);
  // Compared with the copies folded so far, before this report replaces them.
  if (orders) {
    for (std::string& notice :
         report_notices(orders_, orders->orders, state_.instruments, fills_since_ms_)) {
      fills_.push_back(std::move(notice));
    }
  }
  state_.apply(std::move(event));
  // Each order report replaces the state's list, and some brokers report orders one at a time:
  // fold every report into the session's orders at once so none is lost within one turn.
  if (carries_orders) {
    forget_orders_of_other_account();
    fold_orders();
  }
}

void Ledger::settle() {
  forget_orders_of_other_account();
  if (folded_state_generation_ != state_.orders_generation) fold_orders();
}

void Ledger::clear_orders() {
  orders_.clear();
  ++orders_generation_;
}

void Ledger::fold_orders() {
  for (const Order& order : state_.orders) orders_.fold(order);
  // Everything on screen now reads the compact copies; the state's full records (a refresh
  // brings the whole day's) would otherwise stay until the next report replaced them.
  // The list counts as unchanged: `orders_generation` stays, so nothing folds it again.
  std::vector<Order>().swap(state_.orders);
  folded_state_generation_ = state_.orders_generation;
  ++orders_generation_;
}

void Ledger::forget_orders_of_other_account() {
  std::optional<std::string> current = state_.current_account_id();
  if (current == orders_account_) return;
  // Without this the previous account's orders, folded in before the switch, stayed on screen
  // and under the cancel key.
  if (orders_account_ && !orders_.empty()) clear_orders();
  orders_account_ = std::move(current);
}

}  // namespace ztx
