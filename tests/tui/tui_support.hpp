// Shared helpers of the terminal program's tests: a temporary HOME, a fake broker session whose
// event queue the test feeds, and screen helpers that draw the App into a test buffer and say
// readably where it differs. Test-thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app.hpp"
#include "support/order_records.hpp"
#include "render.hpp"
#include "render_regions.hpp"
#include "session_scene.hpp"
#include "text_fit.hpp"
#include "version.hpp"
#include "termkit/buffer.hpp"
#include "termkit/frame.hpp"
#include "termkit/testing.hpp"
#include "termkit/unicode.hpp"

namespace ztx::tui_test {

inline constexpr termkit::Modifier kBold = termkit::Modifier::Bold;

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ztx-tui-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable (or unsets it with nullopt) for one test.
class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;
  ~EnvOverride() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A HOME of its own, so journals and logs land in a temporary directory; the XDG base-directory
// variables are unset for it, so none of them points elsewhere.
class TempHome {
 public:
  TempHome() : home_("HOME", dir_.path().string()) {}
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  EnvOverride home_;
  EnvOverride config_home_{"XDG_CONFIG_HOME", std::nullopt};
  EnvOverride data_home_{"XDG_DATA_HOME", std::nullopt};
  EnvOverride state_home_{"XDG_STATE_HOME", std::nullopt};
};

// A broker handle that records what the loop asks of it.
class FakeHandle : public BrokerHandle {
 public:
  explicit FakeHandle(std::string name = "dxtrade") : name_(std::move(name)) {}

  Result<std::string> place_order(const OrderRequest&) override {
    return std::string("placed");
  }
  Result<std::string> cancel_order(const std::string&, const std::string&) override {
    return std::string("cancelled");
  }
  Result<std::string> close_position(const std::string&, const std::string&) override {
    return std::string("closed");
  }
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override { return {}; }
  Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
  Result<void> switch_account(const std::string&) override { return ok(); }
  Result<std::vector<std::string>> subscribe_quotes(const std::vector<std::string>& symbols) override {
    subscriptions.push_back(symbols);
    return fail(Error::http("subscriptions are refused here"));  // the loop must not care
  }
  std::string broker_name() const override { return name_; }
  // As the connector of that name says.
  std::string_view link_word() const override { return name_ == "ibkr" ? "TWS" : "DXtrade"; }
  std::chrono::milliseconds stale_after() const override {
    return name_ == "ibkr" ? std::chrono::seconds(25) : std::chrono::seconds(120);
  }
  void disconnect() override { ++disconnects; }

  std::vector<std::vector<std::string>> subscriptions;
  int disconnects = 0;

 private:
  std::string name_;
};

// A streamer that hands its queue's sending end to the test, or fails to start.
class FakeStreamer : public BrokerStreamer {
 public:
  FakeStreamer(std::optional<EventSender>* sender_out, std::optional<Error> failure)
      : sender_out_(sender_out), failure_(std::move(failure)) {}

  Result<EventReceiver> start() override {
    if (failure_) return fail(*failure_);
    auto [tx, rx] = make_channel<BrokerEvent>();
    *sender_out_ = std::move(tx);
    return std::move(rx);
  }

 private:
  std::optional<EventSender>* sender_out_;
  std::optional<Error> failure_;
};

// Puts the `App` on a session with a `FakeHandle` named `label`, keeping the state it holds.
inline void connect_scene(App& app, std::string label = "dxtrade") {
  app.desk.session.take_over(std::make_shared<FakeHandle>(label), std::nullopt, SessionScene::state(app.desk.session),
                        std::move(label));
}

// Puts the `App` in the middle of a connection attempt; the attempt ends when the returned sender
// sends or goes.
inline Sender<ConnectResult> connecting_scene(App& app) {
  auto [tx, rx] = make_channel<ConnectResult>();
  app.desk.session.await_connection(std::move(rx));
  return std::move(tx);
}

inline Config test_config() {
  Config config;
  config.broker.base_url = "https://trade.example";
  return config;
}

inline App make_app(Config config = test_config()) { return App(std::move(config), ConfigEditor{}); }

inline Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper) {
  Account a;
  a.id = std::move(id);
  a.account_code = std::move(code);
  a.paper_money = paper;
  return a;
}

inline Position position(std::string symbol, double quantity) {
  Position p;
  p.uid = "u-" + symbol;
  p.symbol = std::move(symbol);
  p.quantity = quantity;
  return p;
}

using test::filled_order;
using test::order;

// Draws the whole screen of `app` into a width × height buffer.
inline termkit::Buffer draw(App& app, uint16_t width, uint16_t height) {
  termkit::Buffer buf(termkit::Rect{0, 0, width, height});
  termkit::Frame frame(buf);
  draw_frame(frame, app);
  return buf;
}

// The footer row as drawn `width` wide: `left`, cut where the version text begins, blanks, and the
// version text ("v0.5.27 (1a2b3c4d)") ending one column before the edge.
// The footer as drawn: `left`, and the version at the right end only where it fits after all of
// `left` (with a blank between), never over it.
inline std::string footer_row(std::string_view left, std::size_t width) {
  const std::string version = "v" + std::string(version_text());
  const std::size_t room = width - 1 - termkit::display_width(version);
  const std::size_t used = termkit::display_width(left);
  if (used + 2 + termkit::display_width(version) > width) {
    std::string row = cut_to_width(left, width);
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
  }
  return pad_right(std::string(left), room) + version;
}

// Rows of `buf` with trailing blanks removed.
inline std::vector<std::string> screen_rows(const termkit::Buffer& buf) {
  std::vector<std::string> rows = buf.to_lines();
  for (auto& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

// The text of the rows of `area`, each cut to the area's columns, trailing blanks removed.
inline std::vector<std::string> region_rows(const termkit::Buffer& buf, termkit::Rect area) {
  std::vector<std::string> rows;
  for (uint16_t y = area.y; y < area.bottom(); ++y) {
    std::string text;
    for (uint16_t x = area.x; x < area.right(); ++x) text += buf.at(x, y).symbol();
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(std::move(text));
  }
  return rows;
}

// Empty when equal; otherwise each differing row, expected above actual.
inline std::string row_diff(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  std::string out;
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    const std::string e = i < expected.size() ? expected[i] : "<none>";
    const std::string a = i < actual.size() ? actual[i] : "<none>";
    if (e != a) out += "row " + std::to_string(i) + "\n  expected |" + e + "|\n  actual   |" + a + "|\n";
  }
  return out;
}

#define EXPECT_SCREEN(buf, ...)                                                              \
  do {                                                                                       \
    const std::string screen_diff_ = ::ztx::tui_test::row_diff(__VA_ARGS__, ::ztx::tui_test::screen_rows(buf)); \
    EXPECT_TRUE(screen_diff_.empty()) << screen_diff_;                                       \
  } while (false)

// Column of the first cell where `needle` starts in row y, or -1.
inline int find_in_row(const termkit::Buffer& buf, uint16_t y, std::string_view needle) {
  const termkit::Rect area = buf.area();
  for (uint16_t x = area.x; x < area.right(); ++x) {
    std::string text;
    for (uint16_t i = x; i < area.right() && text.size() < needle.size(); ++i) text += buf.at(i, y).symbol();
    if (text.starts_with(needle)) return x;
  }
  return -1;
}

// The cell right after the ASCII `label` in row y (e.g. the first cell of a value).
inline const termkit::Cell& cell_after(const termkit::Buffer& buf, uint16_t y, std::string_view label) {
  const int x = find_in_row(buf, y, label);
  if (x < 0) throw std::runtime_error("label not on screen: " + std::string(label));
  return buf.at(static_cast<uint16_t>(x + label.size()), y);
}

// The cells holding `needle` in row y all have `want` as their style (fg, bg, modifiers).
inline ::testing::AssertionResult styled(const termkit::Buffer& buf, uint16_t y, std::string_view needle,
                                         termkit::Color fg, termkit::Color bg = termkit::Color::Reset,
                                         termkit::Modifier mods = termkit::Modifier::None) {
  const int start = find_in_row(buf, y, needle);
  if (start < 0) {
    return ::testing::AssertionFailure() << "\"" << needle << "\" not in row " << y << ": |"
                                         << buf.line_text(y) << "|";
  }
  termkit::Cell want;
  want.fg = fg;
  want.bg = bg;
  want.modifier = mods;
  std::size_t covered = 0;
  for (uint16_t x = static_cast<uint16_t>(start); covered < needle.size(); ++x) {
    const termkit::Cell& cell = buf.at(x, y);
    covered += cell.symbol().size();
    if (cell.fg != fg || cell.bg != bg || cell.modifier != mods) {
      return ::testing::AssertionFailure() << "\"" << needle << "\" in row " << y << " at column " << x
                                           << " is " << termkit::describe(cell) << ", expected "
                                           << termkit::describe(want);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace ztx::tui_test
