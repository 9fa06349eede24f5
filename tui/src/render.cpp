#include "render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app.hpp"
#include "chart_panel.hpp"
#include "help_popup.hpp"
#include "render_regions.hpp"
#include "termkit/block.hpp"
#include "termkit/clear.hpp"
#include "termkit/layout.hpp"
#include "termkit/paragraph.hpp"
#include "termkit/unicode.hpp"
#include "text_fit.hpp"
#include "utf8.hpp"
#include "version.hpp"

namespace ztx {

using termkit::Color;
using termkit::Constraint;
using termkit::Line;
using termkit::Rect;
using termkit::Span;

std::string fmt(std::optional<double> value) { return value ? price_text(*value) : "--"; }

// The colour is judged on the unrounded value, so -0.001 prints as "-0.00" in red, while zero is
// green.
std::pair<std::string, Color> fmt_colored(std::optional<double> value) {
  if (!value) return {"--", Color::DarkGray};
  // NaN fails the comparison and so shows red, like a loss.
  return {price_text(*value), *value >= 0.0 ? Color::Green : Color::Red};
}

// Always two decimals, for amounts that belong to no instrument; prices of a symbol go through the
// overload below, which takes the instruments into account.
std::string price_text(double value) { return fmt::format("{:.2f}", value); }

std::string price_text(const App& app, std::string_view symbol, double price) {
  return app.price_precision.text(app.state().instruments, symbol, price);
}

std::string price_text(const App& app, std::string_view symbol, std::optional<double> price) {
  return price ? price_text(app, symbol, *price) : "--";
}

// Counts terminal columns, not bytes, so accented or wide characters still line up. Text already
// at or over `width` comes back whole, never cut.
std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t used = termkit::display_width(text);
  if (used < width) out.append(width - used, ' ');
  return out;
}

// The focused field ignores `width`: it is the bare text with a cursor bar after it, so what
// follows it on the line can shift when the focus moves.
termkit::Span field_span(std::string_view text, bool focused, std::size_t width) {
  if (focused) return {std::string(text) + "▌", style::kFocusedField};
  return {pad_right(text, width), style::kWhite};
}

Rect open_popup(std::string_view title, Rect area, termkit::Buffer& buf) {
  // Clearing comes first, or the tables underneath would show through wherever the popup writes
  // nothing.
  termkit::Clear{}.render(area, buf);
  const auto block = termkit::Block::bordered()
                         .with_title(Line(std::string(title)))
                         .with_border_style(style::kPopupBorder);
  block.render(area, buf);
  // Callers draw their content into this inner area, so that it stays off the border.
  return block.inner(area);
}

// Centres a popup and shrinks it to fit. In an area 81 wide, a width of 50 leaves 31 columns, so x
// moves by 15 and the odd column stays on the right. A popup larger than the area gets no offset
// and the area's full size, so the rectangle never reaches outside it.
Rect popup_rect(int width, int height, Rect area) {
  const int x_slack = std::max(0, int{area.width} - width) / 2;
  const int y_slack = std::max(0, int{area.height} - height) / 2;
  return Rect{static_cast<uint16_t>(area.x + x_slack), static_cast<uint16_t>(area.y + y_slack),
              static_cast<uint16_t>(std::clamp(width, 0, int{area.width})),
              static_cast<uint16_t>(std::clamp(height, 0, int{area.height}))};
}

std::optional<std::string> stale_age(const App& app) {
  const LinkHealth& health = app.desk.session.health();
  if (health.state == LinkState::Connected || health.last_data == LinkHealth::Clock::time_point{}) {
    return std::nullopt;
  }
  return fmt::format("{} s old", seconds_of(LinkHealth::Clock::now() - health.last_data));
}

namespace {

// Old data is drawn in one dim colour, so that no price looks live.
void dim(Line& line) {
  // Replaces every span's style, so spans that must keep their colour have to be appended after
  // this call.
  for (Span& span : line.spans) span.style = style::kDarkGray;
}

Line header_line(const App& app) {
  const bool connected = app.connected();
  // One spelling whether connected or not: the connected session's own word for its broker
  // ("dxtrade", "ibkr") is the configuration's name, not the broker's.
  const bool ibkr = connected ? app.desk.session.broker_label() == "ibkr"
                              : app.config.broker.broker_type == BrokerType::Ibkr;
  std::string label = ibkr ? "IBKR" : "dxTrade";
  Line line;
  line.spans.emplace_back(" " + label + " ", termkit::fg_bg(Color::Black, Color::Cyan).bold());

  std::string account_text;
  if (const auto& current = app.state().current_account) {
    account_text = fmt::format("  {}  {}", current->account_code.value_or(current->id),
                               paper_or_live(*current));
    if (app.state().accounts.size() >= 2) {
      account_text += fmt::format("  ({} accounts — a:switch)", app.state().accounts.size());
    }
  } else if (!connected && !app.desk.session.connecting()) {
    account_text = "  press c to connect";
  }
  line.spans.emplace_back(std::move(account_text), style::kWhite);
  line.spans.emplace_back("  ");

  const LinkHealth& health = app.desk.session.health();
  if (health.state == LinkState::Reconnecting) {
    line.spans.emplace_back(" " + link_label(health) + " ",
                            termkit::fg_bg(Color::Black, Color::Yellow).bold());
  } else if (app.desk.session.connecting()) {
    line.spans.emplace_back(" CONNECTING… ", termkit::fg_bg(Color::Black, Color::Yellow).bold());
  } else if (health.state == LinkState::Stale) {
    line.spans.emplace_back(" STALE ", termkit::fg_bg(Color::Black, Color::Magenta).bold());
  } else if (!connected) {
    line.spans.emplace_back(" DISCONNECTED ", termkit::fg_bg(Color::White, Color::Red).bold());
  } else {
    line.spans.emplace_back(" CONNECTED ", termkit::fg_bg(Color::Black, Color::Green).bold());
  }
  // In view for as long as the journal is not writing every row: a status line would be gone
  // with the next message.
  if (auto mark = app.desk.session.journal_mark()) {
    line.spans.emplace_back("  ");
    line.spans.emplace_back(" " + *mark + " ", termkit::fg_bg(Color::White, Color::Red).bold());
  }
  return line;
}

void render_metrics(const App& app, Rect area, termkit::Buffer& buf) {
  const auto block = termkit::Block::bordered().with_border_style(style::kGray);
  block.render(area, buf);
  const Rect inner = block.inner(area);

  // Stands in until metrics arrive, so the box keeps its labels and layout from the first frame.
  const AccountMetrics none;
  const AccountMetrics& m = app.state().metrics ? *app.state().metrics : none;
  const auto plain = [](std::optional<double> v) { return Span(fmt(v), style::kWhiteBold); };
  const auto coloured = [](std::optional<double> v) {
    auto [text, colour] = fmt_colored(v);
    return Span(std::move(text), termkit::fg(colour).bold());
  };

  std::vector<Line> lines = {
      Line{Span("  Equity ", style::kGray), plain(m.equity), Span("     BP ", style::kGray),
           plain(m.stock_buying_power), Span("     Open P&L ", style::kGray), coloured(m.open_pl)},
      Line{Span("  Day RPL ", style::kGray), coloured(m.day_closed_pl),
           Span("     Margin ", style::kGray), plain(m.initial_margin)},
  };
  // No age is shown without metrics, as there are no old figures to warn about. Dimming runs
  // before the age is appended, which overrides the green and red but leaves the age in its own
  // colour.
  if (const auto age = stale_age(app); age && app.state().metrics) {
    for (Line& line : lines) dim(line);
    lines[0].spans.emplace_back("     " + *age, style::kHeader);
  }
  const auto rows = termkit::Layout::vertical({Constraint::Length(1), Constraint::Length(1)}).split(inner);
  // One constraint above per entry of `lines`; the two must be changed together, since `lines[i]`
  // is not bounds-checked. With the border they fill the four rows `render` reserves.
  for (std::size_t i = 0; i < rows.size(); ++i) termkit::Paragraph(lines[i]).render(rows[i], buf);
}

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: it would match at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// The binding's quantity as a whole number: 1 when absent, truncated, NaN as 0, clamped to i64.
long long whole_quantity(std::optional<double> quantity) {
  if (!quantity) return 1;
  const double q = *quantity;
  if (std::isnan(q)) return 0;
  // The largest 64-bit integer has no exact double, but 2^63 does, hence `>=` at the top; -2^63
  // fits both types, so `<` suffices at the bottom. Casting a double outside the range would be
  // undefined behaviour. Within it, 2.9 gives 2 and -2.9 gives -2.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (q >= kLimit) return std::numeric_limits<long long>::max();
  if (q < -kLimit) return std::numeric_limits<long long>::min();
  return static_cast<long long>(std::trunc(q));
}

std::string hotkey_hint(const HotkeyBinding& binding) {
  // Shortens the modifiers to save columns: "Ctrl+Shift+b" becomes "C-S-b", and bound to
  // `limit_buy` with quantity 100 the hint reads "C-S-b:buy×100".
  std::string key = replace_all(binding.key, "Shift+", "S-");
  key = replace_all(std::move(key), "Alt+", "M-");
  key = replace_all(std::move(key), "Ctrl+", "C-");
  std::string label;
  if (binding.action == "limit_buy") {
    label = fmt::format("buy×{}", whole_quantity(binding.quantity));
  } else if (binding.action == "limit_sell") {
    label = fmt::format("sell×{}", whole_quantity(binding.quantity));
  } else if (binding.action == "close_half") {
    label = "½close";
  } else if (binding.action == "close_position") {
    label = "close";
  } else {
    // Any other action is shown under its configured name, so a binding is never left without a
    // label.
    label = binding.action;
  }
  return key + ":" + label;
}

Line quote_line(const App& app) {
  if (!app.desk.session.active_symbol()) {
    return Line("  navigate to a position or order — that symbol becomes active for hotkeys",
                style::kDarkGray);
  }
  const std::string& symbol = *app.desk.session.active_symbol();
  Line line{Span("  "), Span(symbol, style::kWhiteBold), Span("  ")};
  if (const auto quote = app.state().quotes.find(symbol); quote != app.state().quotes.end()) {
    const auto add = [&](std::optional<double> value, const char* label, termkit::Style value_style) {
      if (!value) return;
      line.spans.emplace_back(label, style::kDarkGray);
      line.spans.emplace_back(price_text(app, symbol, *value), value_style);
      line.spans.emplace_back("  ");
    };
    add(quote->second.bid, "Bid ", style::kGreenBold);
    add(quote->second.ask, "Ask ", style::kRedBold);
    add(quote->second.last, "Last ", style::kWhite);
    if (quote->second.delayed) line.spans.emplace_back("delayed  ", style::kHeader);
    if (const auto quiet = app.desk.session.quiet_quote_age()) {
      line.spans.emplace_back(fmt::format("· {} s ago  ", quiet->count()), style::kHeader);
    }
  } else {
    line.spans.emplace_back("no quote", style::kDarkGray);
    line.spans.emplace_back("  ");
  }
  if (const auto age = stale_age(app)) {
    dim(line);
    line.spans.emplace_back(*age + "  ", style::kHeader);
  }
  if (!app.config.hotkeys.empty()) {
    line.spans.emplace_back("│  ", style::kDarkGray);
    for (std::size_t i = 0; i < app.config.hotkeys.size(); ++i) {
      if (i > 0) line.spans.emplace_back("  ", style::kDarkGray);
      line.spans.emplace_back(hotkey_hint(app.config.hotkeys[i]), style::kCyan);
    }
  }
  return line;
}

// The status as the footer shows it: whole when it fits, else cut with a pointer to the help
// popup, which shows it whole.
std::string footer_status(const std::string& status, std::size_t width) {
  constexpr std::string_view kMore = "… (?:more)";
  // The status span has a blank on each side.
  if (termkit::display_width(status) + 2 <= width) return status;
  const std::size_t more = termkit::display_width(kMore);
  // Two columns go to the blanks and the rest to the pointer: at width 40 with a pointer of 10, 28
  // columns of status remain. The comparison comes before the subtraction because `width` is
  // unsigned and would wrap round on a very narrow terminal; there the status is cut to nothing
  // and only the pointer is left.
  const std::size_t room = width > more + 2 ? width - 2 - more : 0;
  return cut_to_width(status, room) + std::string(kMore);
}

void render_footer(const App& app, Rect area, termkit::Buffer& buf) {
  std::string_view hint;
  if (app.mode == Mode::History) {
    hint = " ↑↓/jk:select  PgUp/PgDn:page  Enter:day's orders  Esc:back  ?:help";
  } else if (app.desk.session.reconnecting()) {
    hint = " c:reconnect now  d:stop  ↑↓/jk:select  Tab:focus  q:quit  ?:help";
  } else if (app.connected()) {
    hint = " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  Esc:config  q:quit  ?:help";
  } else if (app.desk.session.connecting()) {
    hint = " connecting…  q:quit";
  } else {
    hint = " c:connect  Esc:config  q:quit  ?:help";
  }
  // A status is one line: a line break in a server's message is a space here, never a "�".
  const std::string status = one_line(app.desk.status);
  Line line;
  if (status.empty()) {
    line = Line(std::string(hint), style::kGray);
  } else {
    const auto first = hint.find_first_not_of(" \t");
    line = Line{Span(" " + footer_status(status, area.width) + " ",
                     termkit::fg_bg(Color::White, Color::DarkGray)),
                Span("  " + std::string(hint.substr(first == std::string_view::npos ? hint.size() : first)),
                     style::kGray)};
  }
  std::size_t used = 0;
  for (const Span& span : line.spans) used += termkit::display_width(span.content);
  termkit::Paragraph(std::move(line)).render(area, buf);
  // The status says what came of the trader's last action (an order that may have been placed, a
  // refusal naming its limit) and the hints what the keys do: the version gives way to both
  // rather than cover their ends.
  const std::string version = fmt::format(" v{} ", version_text());
  if (used + termkit::display_width(version) <= area.width) {
    termkit::Paragraph(Line(version, style::kDarkGray).aligned(termkit::Alignment::Right))
        .render(area, buf);
  }
}

// Where each region of the main screen goes in `area`.
struct ScreenLayout {
  Rect header, metrics, quote, positions, orders, watchlist, footer;
  Rect chart;
};

// From this width on the watchlist stands beside the positions and orders; narrower it is a
// third table under them.
constexpr uint16_t kWatchlistBesideFrom = 120;

// The tables' share of their room while the chart stands above them.
constexpr uint16_t kTablesUnderChartPercent = 55;

// Positions, orders and watchlist in `room`: the watchlist beside the other two on a screen of
// `width` from `kWatchlistBesideFrom`, else a third table under them; none while it is empty.
void place_tables(Rect room, bool watching, uint16_t width, ScreenLayout& layout) {
  Rect left = room;
  if (watching && width >= kWatchlistBesideFrom) {
    // Room for five price columns and a short note; the orders keep the rest.
    const uint16_t side = static_cast<uint16_t>(std::clamp(width * 48 / 100, 52, 72));
    const auto columns =
        termkit::Layout::horizontal({Constraint::Min(40), Constraint::Length(side)}).split(room);
    left = columns[0];
    layout.watchlist = columns[1];
  } else if (watching) {
    const auto tables =
        termkit::Layout::vertical({Constraint::Percentage(30), Constraint::Percentage(40),
                                   Constraint::Percentage(30)})
            .split(room);
    layout.positions = tables[0];
    layout.orders = tables[1];
    layout.watchlist = tables[2];
    return;
  }
  const auto tables =
      termkit::Layout::vertical({Constraint::Percentage(40), Constraint::Percentage(60)}).split(left);
  layout.positions = tables[0];
  layout.orders = tables[1];
}

// `watching`: the watchlist has symbols. An empty one takes no room (`+` adds the first).
// `chart`: the chart takes the upper part of the tables' room.
ScreenLayout screen_layout(Rect area, bool watching, bool chart) {
  const auto rows = termkit::Layout::vertical({Constraint::Length(1), Constraint::Length(4),
                                               Constraint::Length(1), Constraint::Min(6),
                                               Constraint::Length(1)})
                        .split(area);
  ScreenLayout layout{.header = rows[0], .metrics = rows[1], .quote = rows[2], .footer = rows[4]};
  Rect room = rows[3];
  if (chart) {
    const auto parts =
        termkit::Layout::vertical({Constraint::Percentage(100 - kTablesUnderChartPercent),
                                   Constraint::Percentage(kTablesUnderChartPercent)})
            .split(room);
    layout.chart = parts[0];
    room = parts[1];
  }
  place_tables(room, watching, area.width, layout);
  return layout;
}

}  // namespace

void prepare_frame(App& app, Rect area) {
  const bool chart = chart_on_screen(app.chart, area);
  const ScreenLayout layout = screen_layout(area, app.watching.list.size() > 0, chart);
  if (chart) prepare_chart(app.chart, app.desk.session);
  app.orders_view.rebuild(app.desk.session.orders());
  app.price_precision.learn(app.state().instruments);
  settle_scroll(layout.positions, app.state().positions.size(), app.selection.positions);
  settle_scroll(layout.orders, app.orders_view.size(), app.selection.orders);
  settle_scroll(layout.watchlist, app.watching.list.size(), app.selection.watchlist);
}

unsigned take_bells(App& app) { return std::exchange(app.desk.bells_due, 0U); }

void render(termkit::Frame& frame, const App& app) {
  termkit::Buffer& buf = frame.buffer();
  const Rect area = frame.area();
  const ScreenLayout layout =
      screen_layout(area, app.watching.list.size() > 0, chart_on_screen(app.chart, area));
  termkit::Paragraph(header_line(app)).render(layout.header, buf);
  if (!layout.chart.is_empty()) render_chart(app, layout.chart, buf);
  render_metrics(app, layout.metrics, buf);
  termkit::Paragraph(quote_line(app)).render(layout.quote, buf);
  render_positions(app, layout.positions, buf, app.selection.positions);
  render_orders(app, layout.orders, buf, app.selection.orders);
  if (app.watching.list.size() > 0) {
    render_watchlist(app, layout.watchlist, buf, app.selection.watchlist);
  }
  render_footer(app, layout.footer, buf);

  switch (app.mode) {
    case Mode::Normal:
      break;
    case Mode::OrderEntryPopup:
    {
      const int width = std::min(std::max(int{area.width} - 4, 0), 86);
      // Room for a message that wraps beyond the two lines the form keeps for it.
      const auto lines = order_entry_message_lines(app.order_entry.message, width - 2).size();
      const int height = 8 + static_cast<int>(lines > 2 ? lines - 2 : 0);
      render_order_entry(app, popup_rect(width, height, area), buf);
    }
      break;
    case Mode::AccountPopup:
      render_account_popup(
          app,
          popup_rect(std::min(int{area.width}, 50),
                     static_cast<int>(std::min<std::size_t>(area.height, app.state().accounts.size() + 4)),
                     area),
          buf);
      break;
    case Mode::ConfigPopup:
      render_config_editor(app, popup_rect(std::min(int{area.width}, 66), 16, area), buf);
      break;
    case Mode::WatchAddPopup:
      render_watch_prompt(app, popup_rect(std::min(int{area.width}, 60), 12, area), buf);
      break;
    case Mode::History: {
      // Over the tables, between the header and the footer.
      const Rect body{area.x, layout.metrics.y, area.width,
                      static_cast<uint16_t>(layout.footer.y - layout.metrics.y)};
      termkit::Clear{}.render(body, buf);
      draw_history(app.history, body, buf);
    } break;
  }
  if (app.help_open) render_help_popup(app, area, buf);
}

void draw_frame(termkit::Frame& frame, App& app) {
  prepare_frame(app, frame.area());
  render(frame, app);
  // Each fill or rejection noticed since the last frame rings once, with the frame that shows it.
  frame.ring_bell(take_bells(app));
}

}  // namespace ztx
