// The pieces `render` is assembled from, one per screen region, plus the small text helpers they
// share. Internal to the screen's source files; main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "column_fit.hpp"
#include "termkit/block.hpp"
#include "termkit/buffer.hpp"
#include "records.hpp"
#include "termkit/rect.hpp"
#include "termkit/style.hpp"
#include "termkit/table.hpp"
#include "termkit/text.hpp"

namespace ztx {

struct App;

void render_positions(const App& app, termkit::Rect area, termkit::Buffer& buf,
                      const termkit::TableState& state);
void render_orders(const App& app, termkit::Rect area, termkit::Buffer& buf,
                   const termkit::TableState& state);
void render_watchlist(const App& app, termkit::Rect area, termkit::Buffer& buf,
                      const termkit::TableState& state);
// The `+` prompt: the typed symbol and the broker's suggestions for it.
void render_watch_prompt(const App& app, termkit::Rect area, termkit::Buffer& buf);
// The bordered block of a table titled "{name} ({count})", cyan while it has the focus.
termkit::Block table_block(std::string_view name, std::size_t count, bool focused);
// How old the data on screen is while the connection is not healthy ("12 s old"); nothing while
// it is, or when nothing was ever received. Prices drawn then are dimmed.
std::optional<std::string> stale_age(const App& app);
// Moves `state`'s scroll offset as a table of `rows` rows drawn in `area` would, to keep the
// selected row in sight; done before the frame, which then draws without moving anything.
void settle_scroll(termkit::Rect area, std::size_t rows, termkit::TableState& state);
// The rows a table of `rows` rows can show in `area` under its header, with the scroll offset
// moved as the table would move it to keep the selection visible. Building only these rows keeps
// a frame cheap with thousands of orders.
struct Window {
  std::size_t first = 0;
  std::size_t end = 0;
  std::optional<std::size_t> selected;  // relative to `first`
};
Window visible_window(const termkit::Block& block, termkit::Rect area, std::size_t rows,
                      const termkit::TableState& state);
// The orders table's columns; the History view's day shows its orders in the same layout.
std::span<const TableColumn> order_columns();
void render_order_entry(const App& app, termkit::Rect area, termkit::Buffer& buf);
// The form's message as drawn, wrapped to a popup of `inner_width` columns.
std::vector<std::string> order_entry_message_lines(std::string_view message, int inner_width);
void render_account_popup(const App& app, termkit::Rect area, termkit::Buffer& buf);

namespace style {
inline constexpr termkit::Style kDefault{};
inline constexpr termkit::Style kGray = termkit::fg(termkit::Color::Gray);
inline constexpr termkit::Style kDarkGray = termkit::fg(termkit::Color::DarkGray);
inline constexpr termkit::Style kWhite = termkit::fg(termkit::Color::White);
inline constexpr termkit::Style kWhiteBold = termkit::fg(termkit::Color::White).bold();
inline constexpr termkit::Style kCyan = termkit::fg(termkit::Color::Cyan);
inline constexpr termkit::Style kCyanBold = termkit::fg(termkit::Color::Cyan).bold();
inline constexpr termkit::Style kGreenBold = termkit::fg(termkit::Color::Green).bold();
inline constexpr termkit::Style kRedBold = termkit::fg(termkit::Color::Red).bold();
inline constexpr termkit::Style kHeader = termkit::fg(termkit::Color::Yellow).bold();
inline constexpr termkit::Style kSelectedRow =
    termkit::fg_bg(termkit::Color::White, termkit::Color::Blue).bold();
inline constexpr termkit::Style kFocusedField =
    termkit::fg_bg(termkit::Color::Black, termkit::Color::White).bold();
inline constexpr termkit::Style kPopupBorder = termkit::fg(termkit::Color::Cyan);
}  // namespace style

// "PAPER" when the account is known to be a paper account, else "LIVE".
inline std::string_view paper_or_live(const Account& account) {
  return account.paper_money.value_or(false) ? "PAPER" : "LIVE";
}

// "{:.2}": for amounts of money, and for prices only where no symbol is at hand.
std::string price_text(double value);

// A price of `symbol` at its instrument's decimals (two when unknown), through the App's cache;
// "--" for an absent one.
std::string price_text(const App& app, std::string_view symbol, double price);
std::string price_text(const App& app, std::string_view symbol, std::optional<double> price);

// `text` followed by spaces up to `width` columns (unchanged when already that wide).
std::string pad_right(std::string_view text, std::size_t width);

// A one-line form field: focused, the text (trailing blanks removed) and the cursor "▌" black on
// white; otherwise the text padded to `width`, white.
termkit::Span field_span(std::string_view text, bool focused, std::size_t width);

// A bordered cyan popup block with `title`, drawn over a cleared `area`; returns its inner area.
termkit::Rect open_popup(std::string_view title, termkit::Rect area, termkit::Buffer& buf);

}  // namespace ztx
