// The History view (`h`): the journal's days newest first, a day's orders in the orders table's
// layout under its summary, Esc back; read off the screen's thread from a journal the order
// logger wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "help_popup.hpp"
#include "history_view.hpp"
#include "journal/book/book_fixture.hpp"
#include "run_tui.hpp"
#include "fake_broker.hpp"
#include "tui_support.hpp"

namespace ztx {
namespace {

using journal_test::TempDir;
using termkit::KeyEvent;
using termkit::NamedKey;

// Takes the view's results until its read is done (a read takes milliseconds here).
void settle(HistoryView& view) {
  // The deadline turns a hung read into a failed assertion instead of a test that never ends. The
  // loop sleeps only when nothing was there to take, so results that are already waiting are
  // drained without delay.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (view.read && std::chrono::steady_clock::now() < deadline) {
    if (!take_history_results(view)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A failed ASSERT returns from this helper alone. The calling test goes on, so it still has to
  // check what it reads from the view.
  ASSERT_FALSE(view.read) << "the read never finished";
}

// Draws into an off-screen buffer of the given size and returns its text by row, so row 0 is the
// title line, or the note when there is one to show.
std::vector<std::string> drawn(const HistoryView& view, std::uint16_t width, std::uint16_t height) {
  termkit::Buffer buf(termkit::Rect{0, 0, width, height});
  draw_history(view, buf.area(), buf);
  return tui_test::screen_rows(buf);
}

TEST(HistoryView, DaysNewestFirstThenADaysOrdersUnderItsSummaryAndBack) {
  TempDir dir;
  HistoryView view(book_test::write_fixture(dir.path()));
  open_history(view, nullptr);
  // Opening only starts the read. The note stands until settle() has taken the answer.
  EXPECT_EQ(view.note, "Reading the journal…");
  settle(view);
  ASSERT_EQ(view.days.size(), 2u);
  const auto days = drawn(view, 90, 6);
  EXPECT_TRUE(days[0].starts_with("┌ History — days (2) — Enter:orders  Esc:back ──")) << days[0];
  EXPECT_NE(days[2].find("2024-05-02"), std::string::npos) << days[2];
  EXPECT_NE(days[3].find("2024-05-01"), std::string::npos) << days[3];
  EXPECT_NE(days[3].find("+245.00"), std::string::npos) << days[3];

  // The cursor starts on the newest day, so one Down reaches 1 May. Enter starts a second read,
  // which has to be settled before the day's page is checked.
  EXPECT_EQ(history_key(view, KeyEvent{NamedKey::Down}, nullptr), HistoryKey::Stay);
  EXPECT_EQ(history_key(view, KeyEvent{NamedKey::Enter}, nullptr), HistoryKey::Stay);
  settle(view);
  ASSERT_EQ(view.page, HistoryView::Page::Day);
  ASSERT_EQ(view.orders.size(), 9u);
  const auto day = drawn(view, 100, 20);
  EXPECT_NE(day[0].find("2024-05-01 — 9 orders realized P&L +245.00"), std::string::npos) << day[0];
  EXPECT_NE(day[1].find("dxtrade ACC-A AAPL  bought 15 @ 103.33  sold 16 @ 117.8125"), std::string::npos) << day[1];
  // The orders table's columns; sells shown positive; the example's realized P&L.
  const std::size_t table = 1 + view.summary.size();
  // Row 0 is the title and the summary follows it, so the place of this header depends on how many
  // lines the summary has.
  EXPECT_NE(day[table + 1].find("Symbol   Side   Type   Qty    Limit   Fill    P&L      Status     Time"), std::string::npos) << day[table + 1];
  // Finds a row by its text, so the checks below do not depend on the order of the rows. A missing
  // row comes back as "(none)" and fails with a readable message.
  const auto row_of = [&](std::string_view text) {
    for (const auto& row : day) {
      if (row.find(text) != std::string::npos) return row;
    }
    return std::string("(none)");
  };
  EXPECT_NE(row_of("15:00:00").find("AAPL     SELL   LIMIT  12.0   120.00  120.00  +220.00  FILLED     15:00:00"), std::string::npos) << row_of("15:00:00");
  EXPECT_NE(row_of("15:00:00").find("+220.00"), std::string::npos);
  EXPECT_NE(row_of("15:01:00").find("-15.00"), std::string::npos);

  // Esc goes up one level at a time: from a day to the list of days, and only from there out of
  // the view.
  EXPECT_EQ(history_key(view, KeyEvent{NamedKey::Esc}, nullptr), HistoryKey::Stay);
  EXPECT_EQ(view.page, HistoryView::Page::Days);
  EXPECT_EQ(history_key(view, KeyEvent{NamedKey::Esc}, nullptr), HistoryKey::Close);
}

TEST(HistoryView, OnlyTheNewestReadIsTakenUp) {
  TempDir dir;
  HistoryView view(book_test::write_fixture(dir.path()));
  open_history(view, nullptr);
  settle(view);
  // 1 May asked for, then 2 May before the first answer is taken: 2 May is shown.
  history_key(view, KeyEvent{NamedKey::Down}, nullptr);
  history_key(view, KeyEvent{NamedKey::Enter}, nullptr);
  history_key(view, KeyEvent{NamedKey::Esc}, nullptr);
  history_key(view, KeyEvent{NamedKey::Up}, nullptr);
  history_key(view, KeyEvent{NamedKey::Enter}, nullptr);
  settle(view);
  EXPECT_EQ(view.day, std::chrono::year_month_day(std::chrono::year(2024) / 5 / 2));
  // The count tells the two days apart: 2 May has 4 orders, 1 May has 9.
  EXPECT_EQ(view.orders.size(), 4u);
  // A read that was overtaken waits in dropped until it ends. Going on taking results until that
  // list is empty gives the late answer for 1 May its chance to overwrite the page, and the count
  // below must still be 4.
  for (int i = 0; i < 1000 && !view.dropped.empty(); ++i) {
    take_history_results(view);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(view.dropped.empty());
  EXPECT_EQ(view.orders.size(), 4u);
}

TEST(HistoryView, AJournalThatCannotBeReadSaysWhy) {
  TempDir dir;
  HistoryView view(dir.path() / "none.db");
  open_history(view, nullptr);
  settle(view);
  // A failed read ends like a good one, so settle() returns and the reason arrives in the note.
  EXPECT_EQ(view.note, "Cannot read the journal " + (dir.path() / "none.db").string() + ": no such file");
  EXPECT_EQ(drawn(view, 80, 3)[0], " " + view.note);
}

TEST(HistoryView, HOpensItFromTheMainScreenAndHelpListsIt) {
  TempDir dir;
  App app(tui_test::test_config(), ConfigEditor{}, book_test::write_fixture(dir.path()));
  EXPECT_EQ(dispatch_key(app, testing::press(U'h')), KeyOutcome::Continue);
  EXPECT_EQ(app.mode, Mode::History);
  // The key goes through the app here, but the results are still taken from the view directly, as
  // in the tests above.
  settle(app.history);
  EXPECT_EQ(app.history.days.size(), 2u);
  EXPECT_EQ(dispatch_key(app, KeyEvent{NamedKey::Esc}), KeyOutcome::Continue);
  EXPECT_EQ(app.mode, Mode::Normal);
  const auto keys = help_sections(Mode::Normal, {})[0].entries;
  EXPECT_TRUE(std::ranges::any_of(keys, [](const HelpEntry& e) { return e.key == "h"; }));
  EXPECT_EQ(help_sections(Mode::History, {})[0].title, "History");
}

}  // namespace
}  // namespace ztx
