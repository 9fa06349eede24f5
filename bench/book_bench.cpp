// The trader's book on a long journal: 1,000,000 order versions (1,000 a trading day over 1,000
// days, most orders in three versions), generated once per run into a scratch directory with the
// journal's own table, pragmas, upsert and index, in one transaction.
// - BM_JournalDayOrders: one day's orders, last versions, with their realized P&L (the reader and
//   the tally `ztx-tui journal orders --day` runs). Budget: journal_day_orders_ms ≤ 20 ms.
// - BM_JournalDaySummary: one day's summary by account and symbol. Budget: journal_day_summary_ms
//   ≤ 30 ms.
// - BM_JournalExport: `ztx-tui journal orders --all-versions --format csv` against the sqlite3
//   shell's own CSV export of the same rows (the same query, the same immutable open of the same
//   file), both processes writing to /dev/null, run interleaved (ours, the shell's, ours…);
//   rows/s of each and their ratio. Budget: journal_export_ratio ≥ 1.0.
// - BM_FrameGapHistory: the screen's frames (intake of the view's results, the whole frame drawn
//   through the renderer) every kMinFrameInterval while the History view reads the journal's days
//   and then a day's orders, as `h` and Enter have it read them; the longest gap between two
//   frames from `h` until the day is on screen. Budget: frame_gap_history_ms ≤ 20 ms.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app.hpp"
#include "book_reader.hpp"
#include "book_tally.hpp"
#include "journal_db.hpp"
#include "journal_sql.hpp"
#include "order_json.hpp"
#include "render.hpp"
#include "run_tui.hpp"
#include "termkit/renderer.hpp"
#include "termkit/testing.hpp"
#include "trading_day.hpp"

namespace {

using namespace ztx;
namespace fs = std::filesystem;

constexpr int kDays = 1000;
constexpr int kRowsPerDay = 1000;
constexpr int kVersions = 3;
constexpr std::int64_t kFirstDayMs = 1609770600000;  // 2021-01-04T14:30:00Z, 9:30 in New York
constexpr std::int64_t kDayMs = 86'400'000;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "ztx-book-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch dir");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

// Version `v` of order `n` (of the day's `k`th), a limit order of one of two accounts.
Order generated(int day, int k, int v) {
  static const char* const kSymbols[] = {"AAPL", "MSFT", "NVDA", "AMZN", "GOOGL", "META", "TSLA", "SPY"};
  const std::string symbol = kSymbols[k % 8];
  const double quantity = 10.0 + k % 50, limit = 100.0 + (k % 400) * 0.25;
  const bool last = v == kVersions;
  const bool filled = last && k % 5 != 0;
  const std::string id = std::to_string(day * 1000 + k);
  const std::int64_t at = kFirstDayMs + day * kDayMs + k * 60'000 + v * 1000;
  const std::string time = epoch_ms_to_iso(at);
  const bool buy = k % 2 == 0;
  return Order{
      .account = k % 3 == 0 ? "ACC-B" : "ACC-A", .order_id = id, .version = v,
      .action_code = v == 1 ? "NEW" : "UPDATE", .leg_count = 1, .type = "LIMIT",
      .instrument = symbol, .status = filled ? "FILLED" : last ? "CANCELED" : "WORKING",
      .final_status = last, .side = buy ? "BUY" : "SELL", .tif = "DAY",
      .legs = std::vector<OrderLeg>{{.instrument = symbol,
                                     .position_effect = k % 4 < 2 ? "OPENING" : "CLOSING",
                                     .price = limit, .leg_ratio = 1.0, .quantity = quantity}},
      .issue_time = epoch_ms_to_iso(at - v * 1000), .transaction_time = time,
      .order_chain_id = id, .quantity = buy ? quantity : -quantity, .limit_price = limit,
      .average_price = filled ? std::optional(limit) : std::nullopt,
      .filled_quantity = filled ? quantity : 0.0};
}

// The journal of a long history, made once for the whole run.
struct LongJournal {
  Scratch dir;
  fs::path file = dir.path() / "orders.db";

  LongJournal() {
    {
      auto journal = journal::JournalDb::open(file, {});
      if (!journal) throw std::runtime_error(journal.error());
    }
    sqlite3* raw = nullptr;
    check(sqlite3_open(file.c_str(), &raw), raw);
    std::unique_ptr<sqlite3, Closer> db(raw);
    check(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw);
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(raw, journal_sql::UPSERT_SQL, -1, &statement, nullptr), raw);
    std::unique_ptr<sqlite3_stmt, Finalizer> upsert(statement);
    std::string json;
    const auto text = [&](int i, const std::optional<std::string>& v) {
      if (v) sqlite3_bind_text(statement, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
      else sqlite3_bind_null(statement, i);
    };
    const auto real = [&](int i, const std::optional<double>& v) {
      if (v) sqlite3_bind_double(statement, i, *v);
      else sqlite3_bind_null(statement, i);
    };
    for (int day = 0; day < kDays; ++day) {
      for (int row = 0; row < kRowsPerDay; ++row) {
        const Order o = generated(day, row / kVersions, row % kVersions + 1);
        json.clear();
        append_order_json(json, o);
        text(1, o.account);
        text(2, o.order_id);
        text(3, o.order_chain_id);
        sqlite3_bind_int64(statement, 4, *o.version);
        text(5, o.instrument);
        text(6, o.side);
        text(7, o.type);
        text(8, o.status);
        sqlite3_bind_int(statement, 9, *o.final_status ? 1 : 0);
        real(10, o.quantity);
        real(11, o.limit_price);
        real(12, o.average_price);
        real(13, o.filled_quantity);
        text(14, o.tif);
        text(15, o.issue_time);
        text(16, o.transaction_time);
        text(17, json);
        text(18, std::string("dxtrade"));
        if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw));
        sqlite3_reset(statement);
      }
    }
    check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    upsert.reset();
    db.reset();
    auto journal = journal::JournalDb::open(file, {});
    if (!journal) throw std::runtime_error(journal.error());
    if (auto indexed = journal->add_indexes(); !indexed) throw std::runtime_error(indexed.error());
  }
};

LongJournal& long_journal() {
  static LongJournal journal;
  return journal;
}

// A day in the middle of the history.
book::Filter middle_day() {
  const auto day = trading_day_at(kFirstDayMs + kDays / 2 * kDayMs);
  book::Filter filter;
  filter.from_ms = day->start_ms;
  filter.to_ms = day->end_ms;
  return filter;
}

void BM_JournalDayOrders(benchmark::State& state) {
  auto reader = book::BookReader::open(long_journal().file);
  if (!reader) return state.SkipWithError(reader.error().c_str());
  const auto filter = middle_day();
  std::size_t orders = 0;
  for (auto _ : state) {
    auto read = reader->orders(filter, book::Versions::Last);
    if (!read) return state.SkipWithError(read.error().c_str());
    book::settle_realized_pnl(*read);
    orders = read->size();
    benchmark::DoNotOptimize(read->data());
  }
  state.counters["orders"] = static_cast<double>(orders);
}
BENCHMARK(BM_JournalDayOrders)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JournalDaySummary(benchmark::State& state) {
  auto reader = book::BookReader::open(long_journal().file);
  if (!reader) return state.SkipWithError(reader.error().c_str());
  const auto filter = middle_day();
  for (auto _ : state) {
    auto read = reader->orders(filter, book::Versions::Last, book::Ordering::AsFound);
    if (!read) return state.SkipWithError(read.error().c_str());
    book::settle_realized_pnl(*read);
    auto summary = book::summary_of(*read);
    benchmark::DoNotOptimize(summary.data());
  }
}
BENCHMARK(BM_JournalDaySummary)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// Seconds one shell command takes; it must succeed.
double seconds_of(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_JournalExport(benchmark::State& state) {
  const auto& journal = long_journal();
  if (std::system("command -v sqlite3 >/dev/null") != 0) {
    return state.SkipWithError("the sqlite3 shell is not installed");
  }
  const std::string ours = fmt::format("{} journal orders --all-versions --format csv --journal {} >/dev/null",
                                       quoted(ZTX_TUI), quoted(journal.file.string()));
  const std::string shell =
      fmt::format("sqlite3 -csv -header {} {} >/dev/null",
                  quoted(fmt::format("file:{}?immutable=1", journal.file.string())),
                  quoted(book::read_sql({}, book::Versions::All, book::Ordering::NewestFirst)));
  const double rows = static_cast<double>(kDays) * kRowsPerDay;
  double our_best = 1e9, shell_best = 1e9;
  for (auto _ : state) {
    const double a = seconds_of(ours);
    const double b = seconds_of(shell);
    our_best = std::min(our_best, a);
    shell_best = std::min(shell_best, b);
    state.SetIterationTime(a);
  }
  state.counters["ours_rows_per_s"] = rows / our_best;
  state.counters["shell_rows_per_s"] = rows / shell_best;
  state.counters["ratio"] = shell_best / our_best;
}
// Three pairs of whole exports (a few seconds each) are the figure; repeating them says no more.
BENCHMARK(BM_JournalExport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(1);

void BM_FrameGapHistory(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& journal = long_journal();
  Config config;
  config.broker.base_url = "https://trade.example";
  double longest_ms = 0.0;
  for (auto _ : state) {
    App app(config, ConfigEditor{}, journal.file);
    termkit::TestBackend backend(termkit::Size{160, 48});
    termkit::Renderer renderer(backend);
    const auto frame = [&] {
      (void)app.turn_intake();
      (void)take_history_results(app.history);
      if (!renderer.draw([&](termkit::Frame& f) { draw_frame(f, app); })) std::abort();
      benchmark::DoNotOptimize(backend.take_output());
    };
    frame();
    dispatch_key(app, termkit::KeyEvent{termkit::KeyCode::Char(U'h')});
    auto last = Clock::now();
    bool asked_for_day = false;
    const auto give_up = last + std::chrono::seconds(60);
    for (;;) {
      std::this_thread::sleep_until(last + kMinFrameInterval);
      frame();
      const auto now = Clock::now();
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      if (!app.history.read) {
        if (asked_for_day) break;
        if (app.history.days.empty()) return state.SkipWithError(app.history.note.c_str());
        // A day in the middle of the history, as a trader scrolls to it.
        app.history.days_table.selected = app.history.days.size() / 2;
        dispatch_key(app, termkit::KeyEvent{termkit::NamedKey::Enter});
        asked_for_day = true;
      }
      if (now > give_up) return state.SkipWithError("the History view never finished reading");
    }
    if (app.history.orders.empty()) return state.SkipWithError("the day has no orders");
  }
  state.counters["gap_ms"] = longest_ms;
}
// Each run reads the whole journal's days (seconds): a few runs say enough.
BENCHMARK(BM_FrameGapHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();
