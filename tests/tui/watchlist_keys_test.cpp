// The watchlist's keys: Tab reaches it, its selected row is the active symbol and a hotkey trades
// that symbol through the order gate; + searches the broker on the session's worker and adds,
// - and Delete remove; every edit rewrites the file with its comments and changes the quotes
// followed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keys.hpp"
#include "render.hpp"
#include "termkit/frame.hpp"
#include "run_tui.hpp"
#include "tui/fake_broker.hpp"
#include "watch_prompt.hpp"
#include "watchlist.hpp"

namespace ztx {
namespace {

namespace fs = std::filesystem;
using termkit::NamedKey;
using testing::press;
using testing::quote;
using testing::settle;

// A search hit as the fake broker returns it: no id and the type STOCK, so a test chooses only the
// name and the description.
SymbolSuggest suggest(std::string name, std::string description) {
  return SymbolSuggest{.id = std::nullopt, .name = std::move(name),
                       .description = std::move(description), .type = std::string("STOCK")};
}

// Each test starts with a two-symbol watchlist read from a real file in its own directory, so a
// test can compare what an edit leaves on disk with what the session follows.
class WatchlistKeys : public testing::FakeSessionTest {
 protected:
  void SetUp() override {
    // The process id and the test's name keep directories apart when tests run in parallel.
    dir_ = fs::temp_directory_path() /
           ("ztx-watch-keys-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    file_ = dir_ / "watchlist";
    // The comment and the blank line are there so that edits can be shown to keep them. The
    // temporary stream closes at the end of the statement, so the text is on disk before the next
    // line loads it.
    std::ofstream(file_) << "# mine\nAAPL\n\nEURUSD\n";
    app.use_watchlist(*load_watchlist(file_), file_, dir_ / "config.toml");
    // The ask, 1.2, is the limit price the buy hotkey must send later.
    SessionScene::state(app.desk.session).quotes["EURUSD"] = quote("EURUSD", 1.1, 1.2);
    settle(app);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the file whole, so blank lines and the last newline count in the comparisons.
  std::string file_text() const {
    std::ifstream in(file_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void key(termkit::KeyEvent event) { (void)dispatch_key(app, event); }
  // Sends one key press per byte, so the text must be ASCII.
  void type(std::string_view text) {
    for (char ch : text) key(press(static_cast<char32_t>(ch)));
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(WatchlistKeys, TabReachesItAndAHotkeyTradesTheSelectedRowThroughTheGate) {
  EXPECT_EQ(broker.subscriptions.back(), (std::vector<std::string>{"AAPL", "EURUSD"}));
  // Focus starts on the positions, so two Tabs reach the watchlist and the third, at the end of
  // this test, wraps round.
  key(press(NamedKey::Tab));
  key(press(NamedKey::Tab));
  ASSERT_EQ(app.selection.focus, Focus::Watchlist);
  key(press(U'j'));
  // App::turn_intake passes the selected row's symbol to the session, so the active symbol is
  // checked after settling.
  settle(app);
  EXPECT_EQ(app.desk.session.active_symbol(), "EURUSD");
  EXPECT_EQ(broker.subscriptions.back(), (std::vector<std::string>{"EURUSD", "AAPL"}))
      << "the active symbol first, each once";
  key(press(U'x'));
  EXPECT_EQ(app.desk.status, "x cancels an order or closes a position — Tab to their table");

  // Half a second is far longer than the gap between the two presses below, so the second falls
  // inside the repeat limit.
  app.config.risk.hotkey_repeat_ms = 500;
  key(press(U'!'));
  key(press(U'!'));  // a held key: the gate lets one through
  settle(app);
  ASSERT_EQ(broker.placed.size(), 1u) << app.desk.status;
  EXPECT_EQ(broker.placed[0].symbol, "EURUSD");
  EXPECT_EQ(broker.placed[0].limit_price, 1.2);
  key(press(NamedKey::Tab));
  EXPECT_EQ(app.selection.focus, Focus::Positions);
}

TEST_F(WatchlistKeys, PlusSearchesOnTheWorkerOneQueryAtATimeAndEnterAdds) {
  // The second name holds a tab character, which no symbol may, so one suggestion of the two is
  // shown.
  broker.suggestions = {suggest("MSFT", "Microsoft Corporation"), suggest("BAD\tNAME", "skipped")};
  auto gate = std::make_shared<testing::Gate>();
  // The closed gate holds the first search open while the second letter is typed.
  broker.gate = gate;
  key(press(U'+'));
  ASSERT_EQ(app.mode, Mode::WatchAddPopup);
  type("m");
  type("s");
  EXPECT_EQ(app.watching.prompt.text, "MS");
  EXPECT_EQ(app.watching.prompt.searching, "M") << "the second waits for the first";
  gate->open();
  // Two searches run one after the other, so the app is settled twice: M first, then MS.
  settle(app);
  settle(app);
  EXPECT_EQ(broker.searches, (std::vector<std::string>{"M", "MS"}));
  ASSERT_EQ(shown_suggestions(app.watching, app.state()).size(), 1u) << "a name that is no symbol is not offered";
  const auto buf = [&] {
    termkit::Buffer b(termkit::Rect{0, 0, 100, 30});
    termkit::Frame frame(b);
    draw_frame(frame, app);
    return b;
  }();
  std::string screen;
  // The newline after each row keeps a search from matching text that runs over two rows.
  for (uint16_t y = 0; y < 30; ++y) {
    for (uint16_t x = 0; x < 100; ++x) screen += buf.at(x, y).symbol();
    screen += '\n';
  }
  EXPECT_NE(screen.find(" Watch a symbol "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" MSFT     Microsoft Corporation"), std::string::npos) << screen;

  // The status names MSFT and not the typed MS, so Enter took the row that Down reached.
  key(press(NamedKey::Down));
  key(press(NamedKey::Enter));
  EXPECT_EQ(app.mode, Mode::Normal);
  EXPECT_EQ(app.desk.status, "Watching MSFT");
  EXPECT_EQ(file_text(), "# mine\nAAPL\n\nEURUSD\nMSFT\n");
  settle(app);
  EXPECT_EQ(broker.subscriptions.back(), (std::vector<std::string>{"AAPL", "EURUSD", "MSFT"}));

  // Typed and not offered: Enter takes the text; one watched already is said so.
  key(press(U'+'));
  type("aapl");
  key(press(NamedKey::Enter));
  EXPECT_EQ(app.desk.status, "AAPL is watched already");
  EXPECT_EQ(app.mode, Mode::WatchAddPopup);
  // The refused symbol left the popup open, so Esc is needed to close it.
  key(press(NamedKey::Esc));
  EXPECT_EQ(app.mode, Mode::Normal);
}

TEST_F(WatchlistKeys, MinusAndDeleteRemoveTheSelectedRowOnlyOnTheWatchlist) {
  key(press(U'-'));
  EXPECT_EQ(app.watching.list.size(), 2u) << "on the positions table - does nothing";
  key(press(NamedKey::Tab));
  key(press(NamedKey::Tab));  // the watchlist, on its first row
  key(press(U'-'));
  EXPECT_EQ(app.desk.status, "No longer watching AAPL");
  // Just the AAPL line goes; the comment and the blank line stay.
  EXPECT_EQ(file_text(), "# mine\n\nEURUSD\n");
  settle(app);
  EXPECT_EQ(app.desk.session.active_symbol(), "EURUSD") << "the row below took its place";
  key(press(NamedKey::Delete));
  EXPECT_EQ(file_text(), "# mine\n\n");
  settle(app);
  EXPECT_EQ(app.selection.focus, Focus::Positions) << "an empty watchlist has no focus";
  // With no row selected, track_active_symbol returns before it calls watch, so EURUSD remains
  // active though it is no longer listed.
  EXPECT_EQ(broker.subscriptions.back(), (std::vector<std::string>{"EURUSD"}))
      << "the active symbol stays followed";
}

}  // namespace
}  // namespace ztx
