// The History view (`h`): the journal's days, newest first, as `ztx-tui journal days` lists
// them; Enter shows the chosen day's orders in the orders table's layout under the day's
// summary; Esc goes back. The journal is read on a thread of each read's own (book_reader.hpp,
// read-only): the screen's thread starts reads and takes their results, and never waits on
// SQLite. `HistoryView` and its functions are for the main thread; a read's thread touches only
// the result slot it shares with the view.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "book_tally.hpp"
#include "termkit/buffer.hpp"
#include "termkit/keys.hpp"
#include "termkit/rect.hpp"
#include "termkit/table.hpp"
#include "termkit/waker.hpp"

namespace ztx {

struct HistoryRead;

struct HistoryView {
  enum class Page : std::uint8_t { Days, Day };

  explicit HistoryView(std::filesystem::path journal = {});
  HistoryView(HistoryView&&) noexcept;
  HistoryView& operator=(HistoryView&&) noexcept;
  // Waits for the reads still running (each a few milliseconds to a second or two).
  ~HistoryView();

  std::filesystem::path journal;
  Page page = Page::Days;
  std::vector<book::Day> days;
  termkit::TableState days_table;
  // The day shown on the Day page, its orders (newest first) and its summary.
  std::optional<std::chrono::year_month_day> day;
  std::vector<book::Order> orders;
  std::vector<book::SummaryRow> summary;
  termkit::TableState orders_table;
  // What the page says instead of (or above) its rows: a read in flight, an empty journal, why
  // the journal could not be read.
  std::string note;
  // The read in flight, whose result the view takes up; none once it is taken.
  std::unique_ptr<HistoryRead> read;
  // Reads no longer wanted (a newer one replaced them), let finish and then dropped.
  std::vector<std::unique_ptr<HistoryRead>> dropped;
};

// Opens the view on its days and starts reading them; `wake` (may be null) is poked when a read
// is done, so that the loop takes its result at once.
void open_history(HistoryView& view, std::shared_ptr<termkit::Waker> wake);

enum class HistoryKey : std::uint8_t { Stay, Close };

// ↑↓/k j move, PgUp/PgDn a page, Enter a day's orders, Esc back (Close from the days).
HistoryKey history_key(HistoryView& view, const termkit::KeyEvent& key,
                       const std::shared_ptr<termkit::Waker>& wake);

// Takes up the newest read's result once it is there; true when the view changed. Never waits.
bool take_history_results(HistoryView& view);

// Draws the view into `area`.
void draw_history(const HistoryView& view, termkit::Rect area, termkit::Buffer& buf);

}  // namespace ztx
