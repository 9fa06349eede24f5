// The positions, orders and watchlist tables of the screen.
#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "app.hpp"
#include "column_fit.hpp"
#include "open_pnl.hpp"
#include "quote_change.hpp"
#include "render.hpp"
#include "render_regions.hpp"
#include "termkit/table.hpp"

namespace ztx {

using termkit::Color;
using termkit::Row;
using termkit::TableCell;

// Focus changes both the border colour and the title, which gains the Tab hint. The borders are
// there in either case, so the inner area does not depend on the focus.
termkit::Block table_block(std::string_view name, std::size_t count, bool focused) {
  const std::string title = focused ? fmt::format(" {} ({}) — Tab:switch ", name, count)
                                    : fmt::format(" {} ({}) ", name, count);
  return termkit::Block::bordered()
      .with_title(termkit::Line(title))
      .with_border_style(focused ? style::kCyan : style::kGray);
}

namespace {

constexpr auto kText = ColumnKind::Text;
constexpr auto kNumber = ColumnKind::Number;

// Prices at the instrument's decimals, quantities at one, money (cost, P&L) at two as amounts of
// the account currency.
// The open P&L, in the instrument's quote currency, at the instrument's decimals.
constexpr TableColumn kPositionColumns[] = {
    {"Symbol", kText, 18},   {"Qty", kNumber, 11},      {"Cost", kNumber, 15},
    {"Cost Basis", kNumber, 15}, {"Last", kNumber, 13}, {"Open P&L", kNumber, 16},
    {"", kText, 12},  // the x:close hint
};
// The note says why a row has no prices; it takes the room the numbers leave.
constexpr TableColumn kWatchColumns[] = {
    {"Symbol", kText, 12}, {"Bid", kNumber, 12}, {"Ask", kNumber, 12},
    {"Last", kNumber, 12}, {"Chg %", kNumber, 15}, {"", kText, 37},
};
// The cells pushed in `render_orders` must follow this order, one for each of the ten columns.
// `order_columns` hands out this same array, so a change here also reaches the other tables that
// use it.
constexpr TableColumn kOrderColumns[] = {
    {"Symbol", kText, 10},  {"Side", kText, 7},  {"Type", kText, 7},
    {"Qty", kNumber, 7},    {"Limit", kNumber, 8}, {"Fill", kNumber, 8}, {"P&L", kNumber, 9},
    {"Status", kText, 12},  {"Time", kText, 12},
    {"", kText, 10},  // the x:cancel hint
};

// The width of a table's rows once its block is drawn in `area`.
uint16_t row_width(const termkit::Block& block, termkit::Rect area, const termkit::Buffer& buf) {
  // The area is clipped to the buffer first, so that the columns are fitted to the width that can
  // really be drawn.
  return block.inner(area.intersection(buf.area())).width;
}

// The time key cut to its clock part (bytes 11-18 of an ISO 8601 stamp); shown whole when shorter
// or when the cut would split a character.
std::string time_cell(const SessionOrder& order) {
  // An order without a time gets the same "--" as an absent price.
  if (!order.has_time()) return "--";
  const std::string_view key = order.time_key();
  const auto starts_char = [&](std::size_t i) {
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so a cut in front of one would
    // split it. The end of the key counts as a boundary, which lets a key of exactly 19 bytes pass
    // the check at 19.
    return i >= key.size() || (static_cast<unsigned char>(key[i]) & 0xC0) != 0x80;
  };
  // A stamp ending in "T14:30:05Z" has its "T" at byte 10, so the eight bytes from 11 give
  // "14:30:05".
  if (key.size() >= 19 && starts_char(11) && starts_char(19)) return std::string(key.substr(11, 8));
  return std::string(key);
}

}  // namespace

// Computes the window without touching `state`. `settle_scroll` stores the resulting offset before
// the frame; the renderers call this again with the settled offset, and for the same height and
// row count they get the same window back.
Window visible_window(const termkit::Block& block, termkit::Rect area, std::size_t rows,
                      const termkit::TableState& state) {
  const termkit::Rect inner = block.inner(area);
  // One inner row goes to the header. With an inner height of 0 or 1 nothing is visible, and the
  // window comes out empty.
  const std::size_t visible = inner.height > 1 ? inner.height - 1u : 0u;
  // A selection past the end, as when the list has shrunk, is treated as no selection.
  const bool has_selection = state.selected && *state.selected < rows;
  const std::size_t selected = has_selection ? *state.selected : 0;
  // The offset is held to the last row in case rows have gone since it was stored. The case of no
  // rows is apart because 0 - 1 would wrap around.
  std::size_t offset = std::min(state.offset, rows == 0 ? 0 : rows - 1);
  if (has_selection && visible > 0) {
    // The offset moves just far enough. With 10 visible rows and offset 0, selecting row 14 gives
    // 14 + 1 - 10 = 5, so rows 5 to 14 show; selecting row 3 afterwards sets the offset to 3. A
    // selection already in sight moves nothing.
    if (selected < offset) offset = selected;
    if (selected >= offset + visible) offset = selected + 1 - visible;
  }
  Window window{offset, std::min(rows, offset + visible), std::nullopt};
  // Made relative to the window, because the renderers that use it build only the window's rows:
  // row 14 with offset 5 becomes 9. The range check matters when no row is visible and the offset
  // was left alone.
  if (has_selection && selected >= window.first && selected < window.end) {
    window.selected = selected - offset;
  }
  return window;
}

// The array has static storage, so the span stays valid for the whole run.
std::span<const TableColumn> order_columns() { return kOrderColumns; }

// Writes the offset only; the selection stays as it is, even when it lies past the end.
void settle_scroll(termkit::Rect area, std::size_t rows, termkit::TableState& state) {
  // Only the block's borders decide what is inside it, not its title.
  state.offset = visible_window(table_block("", rows, false), area, rows, state).first;
}

// Unlike the orders and the watchlist, this table builds a row for every position and leaves the
// choice of visible ones to the table, which therefore gets the full offset and selection instead
// of a window.
void render_positions(const App& app, termkit::Rect area, termkit::Buffer& buf,
                      const termkit::TableState& state) {
  const bool focused = app.selection.focus == Focus::Positions;
  termkit::Table table;
  table.block = table_block("Positions", app.state().positions.size(), focused);
  table.highlight_style = style::kSelectedRow;
  table.rows.reserve(app.state().positions.size());
  const AppState& market = app.state();
  // Old prices are drawn in one dim colour, as the quote strip draws them.
  const bool stale = stale_age(app).has_value();
  // Applied to the last price and the P&L that depends on it. Quantity and cost come from the
  // position itself and keep their colours when the quotes are old.
  const auto tone = [&](termkit::Style live) { return stale ? style::kDarkGray : live; };
  for (const Position& position : market.positions) {
    // The symbol is the key for the quote, the instrument and the comparison with the active
    // symbol; a position without one is listed as "?".
    std::string symbol = position_symbol(position);
    if (symbol.empty()) symbol = "?";
    const auto& active_symbol = app.desk.session.active_symbol();
    const bool active = active_symbol && symbol == *active_symbol;
    // An absent quantity counts as 0: it shows as "0.0" in green, and the row offers no x:close
    // hint.
    const double quantity = position.quantity.value_or(0.0);
    const auto quote = market.quotes.find(symbol);
    // Empty both when the symbol has no quote and when its quote has no last price; the cell then
    // reads "--".
    const std::optional<double> last =
        quote == market.quotes.end() ? std::nullopt : quote->second.last;
    TableCell pnl_cell("--", tone(style::kGray));
    // The "--" stays when `open_pnl` gives no value. Otherwise only the plus is added here, since
    // a negative number brings its own minus; exactly zero counts as a gain, with a plus and in
    // green.
    if (const auto pnl = open_pnl(position, market.instrument(symbol), last)) {
      // Signed and coloured as the orders' P&L.
      pnl_cell = TableCell((*pnl >= 0.0 ? "+" : "") + price_text(app, symbol, *pnl),
                           tone(termkit::fg(*pnl >= 0.0 ? Color::Green : Color::Red)));
    }
    table.rows.push_back(Row({
        TableCell(symbol, active ? style::kCyanBold : style::kWhiteBold),
        TableCell(fmt::format("{:.1f}", quantity), quantity >= 0.0 ? style::kGreenBold : style::kRedBold),
        TableCell(fmt(position.cost), style::kWhite),
        TableCell(price_text(app, symbol, position.cost_basis), style::kWhite),
        TableCell(price_text(app, symbol, last), tone(style::kWhite)),
        std::move(pnl_cell),
        TableCell(quantity != 0.0 && focused ? "x:close" : "", style::kGray),
    }));
  }
  fit_columns(table, kPositionColumns, row_width(*table.block, area, buf), style::kHeader);
  // `render` takes a state it may modify, so it is given a copy and the App's own stays const.
  termkit::TableState shown = state;  // settled before the frame: drawing moves nothing
  table.render(area, buf, shown);
}

// Works out the visible window first and builds only those rows. Indexes into `orders` and `pnl`
// are therefore positions in the full list, while the table itself counts from the window's first
// row.
void render_orders(const App& app, termkit::Rect area, termkit::Buffer& buf,
                   const termkit::TableState& state) {
  const bool focused = app.selection.focus == Focus::Orders;
  const OrdersView& orders = app.orders_view;
  // Runs parallel to the orders: `pnl[i]` belongs to `orders[i]`, so both must be read with the
  // same index.
  const auto& pnl = orders.realized_pnl();

  termkit::Table table;
  table.block = table_block("Orders", orders.size(), focused);
  table.highlight_style = style::kSelectedRow;
  // Clipped to the buffer, like the width in `row_width`, so that rows outside the screen are not
  // counted as visible.
  const Window window =
      visible_window(*table.block, area.intersection(buf.area()), orders.size(), state);
  table.rows.reserve(window.end - window.first);
  for (std::size_t i = window.first; i < window.end; ++i) {
    const SessionOrder order = orders[i];
    const std::string_view symbol = order.instrument().value_or("?");
    const bool terminal = order.terminal();

    // An order without realized P&L has a blank cell, where the positions table would show "--".
    TableCell pnl_cell("", style::kGray);
    if (const std::optional<double>& realized = pnl[i]) {
      // The plus is written by hand and the minus comes from the number: 12.5 gives "+12.50" and
      // -3 gives "-3.00".
      pnl_cell = *realized >= 0.0 ? TableCell(fmt::format("+{:.2f}", *realized), termkit::fg(Color::Green))
                                  : TableCell(fmt::format("{:.2f}", *realized), termkit::fg(Color::Red));
    } else if (!terminal) {
      pnl_cell.style = {};
    }

    // A finished order is drawn all in gray; only its P&L keeps its colour.
    const auto tone = [&](termkit::Style live) { return terminal ? style::kGray : live; };
    const termkit::Style side_style = order.buy() ? style::kGreenBold : style::kRedBold;
    // The quantity is shown without its sign, as the Side column already tells the direction: -3
    // reads "3.0". Missing side, type or status shows as "?".
    table.rows.push_back(Row({
        TableCell(std::string(symbol), tone(style::kWhite)),
        TableCell(std::string(order.side().value_or("?")), tone(side_style)),
        TableCell(std::string(order.type().value_or("?")), tone(style::kWhite)),
        TableCell(fmt::format("{:.1f}", std::fabs(order.quantity().value_or(0.0))), tone(style::kWhite)),
        TableCell(price_text(app, symbol, order.limit_price()), tone(style::kWhite)),
        TableCell(price_text(app, symbol, order.average_price()), tone(style::kWhite)),
        std::move(pnl_cell),
        TableCell(std::string(order.status().value_or("?")), tone(style::kCyan)),
        TableCell(time_cell(order), tone(style::kWhite)),
        TableCell(!terminal && focused ? "x:cancel" : "", style::kGray),
    }, terminal ? style::kGray : termkit::Style{}));
  }
  fit_columns(table, kOrderColumns, row_width(*table.block, area, buf), style::kHeader);
  // The table holds only the window's rows, so its offset is 0 and the selection is the relative
  // one. Passing the settled offset here would scroll a second time.
  termkit::TableState shown{window.selected, 0};
  table.render(area, buf, shown);
}

namespace {

// There is no `default`, so a compiler can warn when a new kind of trouble is not handled; a value
// that matches no case falls through to the general text.
std::string_view trouble_text(event::QuoteTrouble trouble) {
  switch (trouble) {
    case event::QuoteTrouble::UnknownSymbol: return "unknown symbol";
    case event::QuoteTrouble::TickerLimit: return "no data: ticker limit";
  }
  return "no data";
}

// The change column's title says what the change is measured against; where the rows shown are
// mixed, it says the close and "~" marks the rows measured against the session's first price.
const char* change_title(bool by_close, bool by_session) {
  // The session title needs every measured row in the window to be against the session's first
  // price. With no measured row at all the title is the close one.
  return by_session && !by_close ? "Chg% sess." : "Chg% close";
}

}  // namespace

// Goes over the visible rows twice. The first pass computes the changes and notes which bases
// occur; the second draws, because neither the "~" marks nor the column title can be decided
// before all visible rows are known.
void render_watchlist(const App& app, termkit::Rect area, termkit::Buffer& buf,
                      const termkit::TableState& state) {
  const bool focused = app.selection.focus == Focus::Watchlist;
  const auto& symbols = app.watching.list.symbols();
  const AppState& market = app.state();
  // Old prices are drawn in one dim colour, as the quote strip draws them.
  const bool stale = stale_age(app).has_value();
  const auto tone = [&](termkit::Style live) { return stale ? style::kDarkGray : live; };

  termkit::Table table;
  table.block = table_block("Watchlist", symbols.size(), focused);
  table.highlight_style = style::kSelectedRow;
  const Window window =
      visible_window(*table.block, area.intersection(buf.area()), symbols.size(), state);
  table.rows.reserve(window.end - window.first);
  bool by_close = false;
  bool by_session = false;
  std::vector<std::optional<QuoteChange>> changes;
  for (std::size_t i = window.first; i < window.end; ++i) {
    const std::string& symbol = symbols[i];
    const auto quote = market.quotes.find(symbol);
    std::optional<QuoteChange> change;
    if (quote != market.quotes.end()) {
      const auto first = market.first_prices.find(symbol);
      // Without a recorded first price an empty optional is passed, and `quote_change` has only
      // the quote to work from.
      change = quote_change(quote->second, first == market.first_prices.end()
                                               ? std::nullopt
                                               : std::optional<double>(first->second));
    }
    // The conditional picks which of the two flags is set, so after the loop both are true exactly
    // when the visible rows mix the two bases.
    if (change) (change->base == ChangeBase::PreviousClose ? by_close : by_session) = true;
    // Pushed even when empty: the second pass reads `changes[i - window.first]`, which needs one
    // entry for each visible row.
    changes.push_back(change);
  }
  for (std::size_t i = window.first; i < window.end; ++i) {
    const std::string& symbol = symbols[i];
    const auto& active_symbol = app.desk.session.active_symbol();
    const bool active = active_symbol && symbol == *active_symbol;
    const auto quote = market.quotes.find(symbol);
    // Stands in for a symbol without a quote, so the cells below need no special case. It is a
    // named object because `q` refers to it for the rest of the loop body.
    const PriceQuote none;
    const PriceQuote& q = quote == market.quotes.end() ? none : quote->second;
    TableCell change_cell("--", tone(style::kGray));
    if (const auto& change = changes[i - window.first]) {
      // The mark appears only on session-based rows and only in a mixed window, for example
      // "~+1.25%"; when all rows share the session base, the title says it instead. Scrolling can
      // thus change both the marks and the title.
      const bool mixed = by_close && by_session && change->base == ChangeBase::SessionStart;
      change_cell = TableCell(fmt::format("{}{:+.2f}%", mixed ? "~" : "", change->percent),
                              tone(change->percent >= 0.0 ? termkit::fg(Color::Green)
                                                          : termkit::fg(Color::Red)));
    }
    // A trouble is shown in preference to "delayed" when both apply. The note keeps its own colour
    // even when old prices are dimmed.
    const auto trouble = market.no_quotes.find(symbol);
    std::string note;
    if (trouble != market.no_quotes.end()) {
      note = trouble_text(trouble->second);
    } else if (q.delayed) {
      note = "delayed";
    }
    table.rows.push_back(Row({
        TableCell(symbol, tone(active ? style::kCyanBold : style::kWhiteBold)),
        TableCell(price_text(app, symbol, q.bid), tone(style::kGreenBold)),
        TableCell(price_text(app, symbol, q.ask), tone(style::kRedBold)),
        TableCell(price_text(app, symbol, q.last), tone(style::kWhite)),
        std::move(change_cell),
        TableCell(std::move(note), style::kHeader),
    }));
  }
  // The shared definition is constant, so the title that varies from frame to frame is set on a
  // local copy.
  TableColumn columns[std::size(kWatchColumns)];
  std::copy(std::begin(kWatchColumns), std::end(kWatchColumns), columns);
  // Index 4 is the "Chg %" column; it has to follow if the columns are reordered.
  columns[4].title = change_title(by_close, by_session);
  fit_columns(table, columns, row_width(*table.block, area, buf), style::kHeader);
  termkit::TableState shown{window.selected, 0};
  table.render(area, buf, shown);
}

}  // namespace ztx
