/*
 * Shows the journal's days and the orders of one day, reading the journal on background threads so
 * that keys and drawing need not wait for it. `open_history` and Enter in `history_key` start a
 * read; its thread leaves the result in a locked slot and wakes the loop. `take_history_results`
 * then moves that result into the view, and `draw_history` draws from the view alone. One read at
 * most is current; a replaced one is told to stop and parked in `dropped` until it has finished,
 * so its join does not hold up the screen.
 */
#include "history_view.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "book_format.hpp"
#include "book_reader.hpp"
#include "column_fit.hpp"
#include "price_format.hpp"
#include "render_regions.hpp"
#include "termkit/paragraph.hpp"
#include "trading_day.hpp"

namespace ztx {

namespace history_detail {

struct DaysResult {
  std::vector<book::Day> days;
};
// The date travels with the orders so that the receiver can tell whether they still belong to the
// day on screen.
struct DayResult {
  std::chrono::year_month_day day;
  std::vector<book::Order> orders;
  std::vector<book::SummaryRow> summary;
};
using ReadResult = std::variant<std::string, DaysResult, DayResult>;  // the string: why it failed

}  // namespace history_detail

namespace {

using history_detail::DayResult;
using history_detail::DaysResult;
using history_detail::ReadResult;
using termkit::NamedKey;
using termkit::Row;
using termkit::TableCell;

// What a read does on its thread: the same reads and tallies as `ztx-tui journal days` and
// `journal orders|summary --day`.
ReadResult read_days(const std::filesystem::path& journal, const std::atomic<bool>& stop) {
  // The reader keeps the address of `stop`, which lives in the `HistoryRead` slot; the slot joins
  // this thread before it goes, so the flag outlives the reader.
  auto reader = book::BookReader::open(journal, {.stop = &stop});
  if (!reader) return reader.error();
  auto orders = reader->orders({}, book::Versions::Last, book::Ordering::AsFound);
  if (!orders) return orders.error();
  // Settled before `days_of` tallies the orders, because each day carries a realized P&L.
  book::settle_realized_pnl(*orders);
  return DaysResult{book::days_of(*orders)};
}

ReadResult read_day(const std::filesystem::path& journal, std::chrono::year_month_day date,
                    const std::atomic<bool>& stop) {
  // Checked before the journal is opened, so missing time-zone data ends the read early with its
  // own message.
  const auto day = trading_day(date);
  if (!day) return fmt::format("No time-zone data for {}", kTradingDayZone);
  auto reader = book::BookReader::open(journal, {.stop = &stop});
  if (!reader) return reader.error();
  book::Filter filter;
  // The day's bounds come from the trading-day zone, so the filter follows the market's day and
  // not the machine's local one.
  filter.from_ms = day->start_ms;
  filter.to_ms = day->end_ms;
  auto orders = reader->orders(filter, book::Versions::Last);
  if (!orders) return orders.error();
  book::settle_realized_pnl(*orders);
  // Has to be worked out before the orders are moved into the result.
  auto summary = book::summary_of(*orders);
  return DayResult{date, std::move(*orders), std::move(summary)};
}

const termkit::Style kRedText = termkit::fg(termkit::Color::Red);
const termkit::Style kGreenText = termkit::fg(termkit::Color::Green);

// Zero counts as a gain and shows as a green "+0.00"; a loss brings its own minus sign, so only
// the other branch adds one.
termkit::Span money_span(double value) {
  return value >= 0.0 ? termkit::Span(fmt::format("+{:.2f}", value), kGreenText)
                      : termkit::Span(fmt::format("{:.2f}", value), kRedText);
}

TableCell money_cell(double value) {
  return value >= 0.0 ? TableCell(fmt::format("+{:.2f}", value), kGreenText)
                      : TableCell(fmt::format("{:.2f}", value), kRedText);
}

std::string price_cell(std::optional<double> price) {
  return price ? format_price(*price, book::shown_decimals(*price).value_or(kDefaultPriceDecimals)) : "--";
}

// The clock part of an ISO 8601 time, as the orders table shows it; the whole text otherwise.
std::string clock_part(std::string_view time) {
  // Ten date characters and a separator come first, so the eight characters from index 11 are
  // HH:MM:SS. The length test makes sure all 19 are there.
  if (time.size() >= 19 && (time[10] == 'T' || time[10] == ' ')) return std::string(time.substr(11, 8));
  return std::string(time);
}

// Steps are clamped, not wrapped round: with 5 rows, row 3 and a step of +10 give 13, cut to row
// 4. With nothing selected the step counts from row 0. The arithmetic is signed because 0 - 1 must
// come out negative to be clamped.
void move(termkit::TableState& table, std::size_t rows, std::ptrdiff_t step) {
  if (rows == 0) {
    table.selected.reset();
    return;
  }
  const auto at = static_cast<std::ptrdiff_t>(table.selected.value_or(0));
  table.selected = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(at + step, 0, static_cast<std::ptrdiff_t>(rows) - 1));
}

// A page of rows, as PgUp/PgDn move.
constexpr std::ptrdiff_t kPage = 10;

using Work = std::function<ReadResult(const std::atomic<bool>& stop)>;

void start(HistoryView& view, std::shared_ptr<termkit::Waker> wake, Work work);

}  // namespace

// One read of the journal on its own thread, and the slot its result waits in.
struct HistoryRead {
  // Set when the read is no longer wanted: SQLite ends it within a millisecond.
  std::atomic<bool> stop{false};
  std::mutex mutex;  // guards `result`
  std::optional<history_detail::ReadResult> result;
  std::jthread thread;  // last: joined before the slot goes
};

namespace {

// The read in flight is no longer wanted: ended, and let finish apart.
void drop_read(HistoryView& view) {
  // Moving the pointer to `dropped` avoids destroying the read here, which would join its thread
  // and stall the key press until it ended.
  if (!view.read) return;
  view.read->stop = true;
  view.dropped.push_back(std::move(view.read));
}

// Replaces whatever read is in flight, so a result from the earlier one can no longer reach the
// view.
void start(HistoryView& view, std::shared_ptr<termkit::Waker> wake, Work work) {
  drop_read(view);
  auto read = std::make_unique<HistoryRead>();
  // The thread keeps a plain pointer to the slot. Handing the `unique_ptr` to the view, and later
  // to `dropped`, does not move the object itself, so the pointer stays good.
  HistoryRead* slot = read.get();
  read->thread = std::jthread([slot, wake = std::move(wake), work = std::move(work)] {
    ReadResult result = [&]() -> ReadResult {
      // An exception leaving the thread's function would terminate the program; here it becomes
      // the failure text shown in the note line.
      try {
        return work(slot->stop);
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    }();
    {
      // This scope ends before the wake, so the woken loop does not find the slot still locked by
      // this thread.
      const std::lock_guard lock(slot->mutex);
      slot->result = std::move(result);
    }
    if (wake) wake->wake();
  });
  view.read = std::move(read);
  view.note = "Reading the journal…";
}

}  // namespace

HistoryView::HistoryView(std::filesystem::path path) : journal(std::move(path)) {}
// The special members are defined here, where `HistoryRead` is a complete type, because destroying
// a `unique_ptr` needs the whole type.
HistoryView::HistoryView(HistoryView&&) noexcept = default;
HistoryView& HistoryView::operator=(HistoryView&&) noexcept = default;
HistoryView::~HistoryView() {
  // The reads' threads are joined as they go: ended first, they end at once.
  if (read) read->stop = true;
  // All flags are set before the first join, so the threads wind down together and not one after
  // another.
  for (const auto& old : dropped) old->stop = true;
}

void open_history(HistoryView& view, std::shared_ptr<termkit::Waker> wake) {
  // Days from an earlier visit are left in place and stay on screen until the new read delivers.
  view.page = HistoryView::Page::Days;
  start(view, std::move(wake),
        [journal = view.journal](const std::atomic<bool>& stop) { return read_days(journal, stop); });
}

HistoryKey history_key(HistoryView& view, const termkit::KeyEvent& key,
                       const std::shared_ptr<termkit::Waker>& wake) {
  const termkit::KeyCode& code = key.code;
  // Taken before any page change below, so the Esc branch still knows which page the key was
  // pressed on.
  const bool days = view.page == HistoryView::Page::Days;
  termkit::TableState& table = days ? view.days_table : view.orders_table;
  const std::size_t rows = days ? view.days.size() : view.orders.size();
  if (code.is(NamedKey::Up) || code.is_char(U'k')) {
    move(table, rows, -1);
  } else if (code.is(NamedKey::Down) || code.is_char(U'j')) {
    move(table, rows, +1);
  } else if (code.is(NamedKey::PageUp)) {
    move(table, rows, -kPage);
  } else if (code.is(NamedKey::PageDown)) {
    move(table, rows, +kPage);
  } else if (code.is(NamedKey::Esc)) {
    // Esc also abandons the page's read. From a day it returns to the list of days, whose rows and
    // selection were left untouched.
    drop_read(view);
    view.note.clear();
    if (days) return HistoryKey::Close;
    view.page = HistoryView::Page::Days;
  } else if (code.is(NamedKey::Enter) && days && view.days_table.selected &&
             *view.days_table.selected < view.days.size()) {
    // Copied out because the read runs on another thread: the work captures the journal path and
    // the date by value and never touches the view.
    const auto date = view.days[*view.days_table.selected].date;
    view.page = HistoryView::Page::Day;
    view.day = date;
    // Emptied at once, so the previous day's orders are not drawn under the new date while the
    // read runs.
    view.orders.clear();
    view.summary.clear();
    view.orders_table = {};
    start(view, wake, [journal = view.journal, date](const std::atomic<bool>& stop) {
      return read_day(journal, date, stop);
    });
  }
  return HistoryKey::Stay;
}

bool take_history_results(HistoryView& view) {
  // Reads no longer wanted go once done (their join returns at once); one still running is let
  // finish.
  std::erase_if(view.dropped, [](const std::unique_ptr<HistoryRead>& read) {
    // The lock is released when the predicate returns, before the entry and its mutex are
    // destroyed.
    const std::lock_guard lock(read->mutex);
    return read->result.has_value();
  });
  if (!view.read) return false;
  std::optional<ReadResult> result;
  {
    const std::lock_guard lock(view.read->mutex);
    // Still running: the read stays in place for a later call, and false tells the caller nothing
    // changed.
    if (!view.read->result) return false;
    result = std::move(view.read->result);
  }
  // Must stay outside the locked block: it joins the thread and destroys the very mutex that was
  // held.
  view.read.reset();
  view.note.clear();
  if (auto* failure = std::get_if<std::string>(&*result)) {
    // Only the note changes on failure; the rows already in the view stay.
    view.note = std::move(*failure);
  } else if (auto* days = std::get_if<DaysResult>(&*result)) {
    view.days = std::move(days->days);
    // The new list starts at its first row, since an old selection could point past its end.
    view.days_table.selected = view.days.empty() ? std::nullopt : std::optional<std::size_t>(0);
    view.days_table.offset = 0;
    if (view.days.empty()) view.note = "No orders in the journal yet";
  } else if (auto* day = std::get_if<DayResult>(&*result); day && view.page == HistoryView::Page::Day &&
                                                          view.day == day->day) {
    view.orders = std::move(day->orders);
    view.summary = std::move(day->summary);
    // The scroll offset needs no reset here, as Enter replaced the whole table state when it
    // started this read.
    view.orders_table.selected = view.orders.empty() ? std::nullopt : std::optional<std::size_t>(0);
  }
  return true;
}

namespace {

// The view's tables take the keys: titled with what their keys do, in the focused colour.
termkit::Block history_block(std::string_view name, std::size_t count, std::string_view keys) {
  return termkit::Block::bordered()
      .with_title(termkit::Line(fmt::format(" {} ({}) — {} ", name, count, keys)))
      .with_border_style(style::kCyan);
}

void draw_days(const HistoryView& view, termkit::Rect area, termkit::Buffer& buf) {
  // One entry for each of the six cells built per row; the untitled last column holds the Enter
  // hint of the selected row.
  static constexpr TableColumn kDayColumns[] = {
      {"Date", ColumnKind::Text, 20},      {"Orders", ColumnKind::Number, 15},
      {"Fills", ColumnKind::Number, 15},   {"Rejections", ColumnKind::Number, 15},
      {"Realized P&L", ColumnKind::Number, 20}, {"", ColumnKind::Text, 15},
  };
  termkit::Table table;
  table.block = history_block("History — days", view.days.size(), "Enter:orders  Esc:back");
  table.highlight_style = style::kSelectedRow;
  // Only rows inside the window are built, so a long journal costs no more to draw than the screen
  // is high.
  const Window window = visible_window(*table.block, area.intersection(buf.area()), view.days.size(), view.days_table);
  for (std::size_t i = window.first; i < window.end; ++i) {
    const book::Day& day = view.days[i];
    table.rows.push_back(Row({
        TableCell(book::date_text(day.date), style::kWhite),
        TableCell(fmt::format("{}", day.orders), style::kWhite),
        TableCell(fmt::format("{}", day.fills), style::kWhite),
        TableCell(fmt::format("{}", day.rejections), day.rejections > 0 ? kRedText : style::kWhite),
        money_cell(day.realized_pnl),
        TableCell(window.selected && i - window.first == *window.selected ? "Enter:orders" : "", style::kGray),
    }));
  }
  fit_columns(table, kDayColumns, table.block->inner(area.intersection(buf.area())).width, style::kHeader);
  // The offset is 0 because the rows were already cut to the window; scrolling again would skip
  // some.
  termkit::TableState shown{window.selected, 0};
  table.render(area, buf, shown);
}

std::vector<termkit::Line> summary_lines(const HistoryView& view) {
  std::vector<termkit::Line> lines;
  const std::string title = view.day ? book::date_text(*view.day) : "";
  double realized = 0.0;
  // The headline total is summed from the summary rows, so it agrees with the figures listed
  // beneath it.
  for (const auto& row : view.summary) realized += row.realized_pnl;
  lines.push_back(termkit::Line{
      termkit::Span(fmt::format(" {} — {} orders ", title, view.orders.size()), style::kHeader),
      termkit::Span("realized P&L ", style::kGray), money_span(realized)});
  for (const book::SummaryRow& row : view.summary) {
    const auto side = [](double quantity, std::optional<double> average) {
      // Without an average there is no price to show, so a side with no fills reads "0" and not "0
      // @ --".
      return average ? fmt::format("{} @ {}", quantity, price_cell(average)) : fmt::format("{}", quantity);
    };
    lines.push_back(termkit::Line{
        termkit::Span(fmt::format(" {} {} {}  ", row.broker, row.account_id, row.symbol), style::kWhiteBold),
        termkit::Span(fmt::format("bought {}  sold {}  orders {}  fills {}  rejections {}  P&L ",
                                  side(row.bought, row.bought_average), side(row.sold, row.sold_average),
                                  row.orders, row.fills, row.rejections),
                      style::kWhite),
        money_span(row.realized_pnl)});
  }
  return lines;
}

void draw_day(const HistoryView& view, termkit::Rect area, termkit::Buffer& buf) {
  const auto lines = summary_lines(view);
  // The summary above, at most half the area; the orders below.
  const auto summary_height = static_cast<std::uint16_t>(std::min<std::size_t>(lines.size(), area.height / 2));
  const termkit::Rect top{area.x, area.y, area.width, summary_height};
  // The orders get what the summary leaves: for a height of 20, 5 summary lines leave 15 rows,
  // while 30 lines are cut to 10 and leave 10.
  const termkit::Rect bottom{area.x, static_cast<std::uint16_t>(area.y + summary_height), area.width,
                             static_cast<std::uint16_t>(area.height - summary_height)};
  termkit::Paragraph(lines).render(top, buf);

  termkit::Table table;
  table.block = history_block("Orders", view.orders.size(), "Esc:days");
  table.highlight_style = style::kSelectedRow;
  const Window window = visible_window(*table.block, bottom.intersection(buf.area()), view.orders.size(), view.orders_table);
  for (std::size_t i = window.first; i < window.end; ++i) {
    const book::Order& order = view.orders[i];
    const bool terminal = is_terminal_status(order.status);
    // Orders in a terminal status are greyed throughout except for the P&L, which keeps its gain
    // or loss colour.
    const auto tone = [&](termkit::Style live) { return terminal ? style::kGray : live; };
    // Stays blank when the order has no realized P&L, which keeps it distinct from a result of
    // "+0.00".
    TableCell pnl("", style::kGray);
    if (order.realized_pnl) pnl = money_cell(*order.realized_pnl);
    // These ten cells have to keep the order of `order_columns()`, which supplies the titles and
    // widths below.
    table.rows.push_back(Row({
        TableCell(order.symbol.value_or("?"), tone(style::kWhite)),
        TableCell(order.side.value_or("?"), tone(order.side == "BUY" ? style::kGreenBold : style::kRedBold)),
        TableCell(order.type.value_or("?"), tone(style::kWhite)),
        TableCell(fmt::format("{:.1f}", order.quantity.value_or(0.0)), tone(style::kWhite)),
        TableCell(price_cell(order.limit_price), tone(style::kWhite)),
        TableCell(price_cell(order.average_price), tone(style::kWhite)),
        std::move(pnl),
        TableCell(order.status.value_or("?"), tone(style::kCyan)),
        TableCell(clock_part(order.time), tone(style::kWhite)),
        TableCell(order.account_id, style::kGray),
    }, terminal ? style::kGray : termkit::Style{}));
  }
  fit_columns(table, order_columns(), table.block->inner(bottom.intersection(buf.area())).width, style::kHeader);
  termkit::TableState shown{window.selected, 0};
  table.render(bottom, buf, shown);
}

}  // namespace

void draw_history(const HistoryView& view, termkit::Rect area, termkit::Buffer& buf) {
  termkit::Rect body = area;
  // The note takes the top row and the page moves down by one: a height of 24 leaves 23. The
  // height test keeps the subtraction from wrapping below zero.
  if (!view.note.empty() && area.height > 0) {
    termkit::Paragraph(termkit::Line(" " + view.note, style::kCyan))
        .render(termkit::Rect{area.x, area.y, area.width, 1}, buf);
    body = termkit::Rect{area.x, static_cast<std::uint16_t>(area.y + 1), area.width,
                         static_cast<std::uint16_t>(area.height - 1)};
  }
  if (view.page == HistoryView::Page::Days) {
    draw_days(view, body, buf);
  } else {
    draw_day(view, body, buf);
  }
}

}  // namespace ztx
