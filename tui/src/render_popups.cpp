// The popups of the screen: order entry, account switch, configuration and the watchlist's
// symbol prompt.
#include <algorithm>

#include <fmt/format.h>

#include "app.hpp"
#include "render.hpp"
#include "render_regions.hpp"
#include "text_fit.hpp"
#include "termkit/layout.hpp"
#include "termkit/paragraph.hpp"
#include "termkit/unicode.hpp"

namespace ztx {

using termkit::Color;
using termkit::Line;
using termkit::Rect;
using termkit::Span;
using termkit::Style;

namespace {

// Returns a view into `text`, so the caller's storage must outlive the result. Text that is all
// blanks, or empty, gives an empty view.
std::string_view trim_right(std::string_view text) {
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// Rows past the bottom of `area` are dropped here, so the popups can name fixed row numbers
// without checking that a short terminal has room for them; the lower lines then simply go
// missing.
void draw_line(Line line, Rect area, uint16_t row, termkit::Buffer& buf) {
  if (row >= area.height) return;
  termkit::Paragraph(std::move(line)).render(area.row(row), buf);
}

// One option of a choice: chosen, black on its colour and bold; otherwise white when the choice
// has the focus, `idle` when not.
Span option(std::string_view text, bool chosen, Color chosen_bg, bool choice_focused,
            Style idle = style::kGray) {
  // The chosen option looks the same with or without the focus; what shows the focus is the other
  // option, which turns from `idle` to white.
  if (chosen) return {std::string(text), termkit::fg_bg(Color::Black, chosen_bg).bold()};
  return {std::string(text), choice_focused ? style::kWhite : idle};
}

// Looks the symbol up exactly as it stands in the form, so a half-typed one reads "no quote yet"
// until it matches a key in `quotes`. Nothing is requested from here.
Line entry_quote_line(const App& app) {
  const OrderEntry& entry = app.order_entry;
  if (entry.symbol.empty()) return Line("  type a symbol, then Tab to Qty", style::kGray);
  Line line{Span("  "), Span(entry.symbol, style::kCyanBold)};
  const auto quote = app.state().quotes.find(entry.symbol);
  if (quote == app.state().quotes.end()) {
    line.spans.emplace_back("  no quote yet", style::kGray);
    return line;
  }
  line.spans.emplace_back("  ");
  // Bid, ask and last are each optional in a quote. An absent one is left out together with its
  // label rather than shown as "--", so a quote with none of them leaves just the symbol on the
  // line.
  if (quote->second.bid) {
    line.spans.emplace_back("Bid ", style::kGray);
    line.spans.emplace_back(price_text(app, entry.symbol, *quote->second.bid), style::kGreenBold);
    line.spans.emplace_back("  ");
  }
  if (quote->second.ask) {
    line.spans.emplace_back("Ask ", style::kGray);
    line.spans.emplace_back(price_text(app, entry.symbol, *quote->second.ask), style::kRedBold);
    line.spans.emplace_back("  ");
  }
  if (quote->second.last) {
    line.spans.emplace_back("Last ", style::kGray);
    line.spans.emplace_back(price_text(app, entry.symbol, *quote->second.last), style::kWhite);
  }
  return line;
}

// The unfocused text goes through untouched and is padded to `width`; the focused one loses its
// trailing blanks, so the cursor stands right behind the last visible character.
Span entry_field(std::string_view text, OrderField field, OrderField focused, std::size_t width) {
  const bool has_focus = field == focused;
  return field_span(has_focus ? trim_right(text) : text, has_focus, width);
}

}  // namespace

// Fixed layout inside the border: quote on row 0, text fields on row 2, choices and SEND on row 3,
// and from row 4 on either the key hints or the message. Row 1 stays blank. Moving the message
// means changing the start row 4 in both the hint and the loop below.
void render_order_entry(const App& app, Rect area, termkit::Buffer& buf) {
  const Rect inner = open_popup(" Order Entry ", area, buf);
  const OrderEntry& e = app.order_entry;
  draw_line(entry_quote_line(app), inner, 0, buf);
  draw_line(Line{Span("  Symbol ", style::kGray), entry_field(e.symbol, OrderField::Symbol, e.field, 12),
                 Span("   Qty ", style::kGray), entry_field(e.quantity, OrderField::Quantity, e.field, 8),
                 Span("   Price ", style::kGray), entry_field(e.price, OrderField::Price, e.field, 10)},
            inner, 2, buf);
  const bool side_focus = e.field == OrderField::Side;
  const bool type_focus = e.field == OrderField::Type;
  const bool tif_focus = e.field == OrderField::Tif;
  draw_line(Line{Span("  Side ", style::kGray),
                 option(" BUY ", e.side == OrderSide::Buy, Color::Green, side_focus),
                 Span("|", style::kGray),
                 option(" SELL ", e.side == OrderSide::Sell, Color::Red, side_focus),
                 Span("    Type ", style::kGray),
                 option(" LIMIT ", e.order_type == OrderKind::Limit, Color::Yellow, type_focus),
                 Span("|", style::kGray),
                 option(" MARKET ", e.order_type == OrderKind::Market, Color::Yellow, type_focus),
                 Span("    TIF ", style::kGray),
                 option(" DAY ", e.tif == TimeInForce::Day, Color::Blue, tif_focus),
                 Span("|", style::kGray),
                 option(" GTC ", e.tif == TimeInForce::Gtc, Color::Blue, tif_focus),
                 Span("    ", style::kGray),
                 Span(" SEND ", termkit::fg_bg(Color::Black, Color::Cyan).bold())},
            inner, 3, buf);
  // The hints and the message share row 4: while there is a message the hints are not drawn.
  if (e.message.empty()) {
    draw_line(Line("  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back", style::kGray),
              inner, 4, buf);
    return;
  }
  // A refusal names its limit at its end: wrapped, never cut.
  const auto lines = order_entry_message_lines(e.message, inner.width);
  // The message takes the rows from 4 to the bottom. With an inner height of 7, rows 4, 5 and 6
  // are available, so up to three wrapped lines are drawn.
  for (std::size_t i = 0; i < lines.size() && 4 + i < inner.height; ++i) {
    draw_line(Line("  " + lines[i], style::kWhiteBold), inner, static_cast<int>(4 + i), buf);
  }
}

// Three columns are held back: the two-space indent that `render_order_entry` puts before each
// line, and one spare at the right. A width of 40 wraps at 37. The floor of 1 is applied while the
// number is still signed; a width of 2 would otherwise give -1 and become a huge `std::size_t`.
std::vector<std::string> order_entry_message_lines(std::string_view message, int inner_width) {
  return wrap_to_width(message, static_cast<std::size_t>(std::max(inner_width - 3, 1)));
}

void render_account_popup(const App& app, Rect area, termkit::Buffer& buf) {
  const Rect inner = open_popup(" Switch Account ", area, buf);
  // The key hint goes on row height - 1, which does not exist when the border leaves no inner
  // rows.
  if (inner.height == 0) return;
  const auto& accounts = app.state().accounts;
  // The last row is kept for the key hint. With 5 inner rows and 8 accounts, the first 4 accounts
  // are listed; with a single row, only the hint is drawn.
  const std::size_t shown = inner.height < 2 ? 0 : std::min<std::size_t>(inner.height - 1, accounts.size());
  const auto& current = app.state().current_account;
  for (std::size_t i = 0; i < shown; ++i) {
    const Account& account = accounts[i];
    const bool is_current = current && current->id == account.id;
    // An account without a code shows its id in both places. The two-space prefix has the width of
    // "● ", which keeps the ids aligned.
    const std::string text = fmt::format("{}{} · {} · {}", is_current ? "● " : "  ", account.id,
                                         account.account_code.value_or(account.id), paper_or_live(account));
    Style line_style = style::kWhite;
    // The cursor's colours win over the current account's bold. When both fall on one row, the "●
    // " marker still tells that it is the current account.
    if (i == app.account_cursor) {
      line_style = termkit::fg_bg(Color::Black, Color::Cyan).bold();
    } else if (is_current) {
      line_style = style::kWhiteBold;
    }
    draw_line(Line(text, line_style), inner, static_cast<uint16_t>(i), buf);
  }
  draw_line(Line(" ↑↓:select  Enter:switch  Esc:cancel", style::kGray), inner,
            static_cast<uint16_t>(inner.height - 1), buf);
}

// Rows are fixed: broker on 1, the broker's own fields from 3, account on 7, live switch on 8,
// debug log on 9, message or hints on 11. It takes 12 inner rows to see them all; `draw_line`
// skips those that do not fit.
void render_config_editor(const App& app, Rect area, termkit::Buffer& buf) {
  const Rect inner = open_popup(" Configuration ", area, buf);
  const ConfigEditor& c = app.config_editor;
  // A field takes what its label (12 columns) and its hint leave of the line, 42 at most, so
  // no hint is cut at the popup's edge.
  const auto field = [&](std::string_view value, ConfigField number, std::string_view hint = {}) {
    // With 60 inner columns, the hint "  optional" (10 columns) leaves 60 - 12 - 10 = 38, while a
    // field without a hint gets 48, held to 42. The sum is done in `int` because a narrow popup
    // makes it negative: 15 columns give -7, which the clamp raises to 1 before the cast.
    const int room = int{inner.width} - 12 - static_cast<int>(termkit::display_width(hint));
    return field_span(value, c.field == number, static_cast<std::size_t>(std::clamp(room, 1, 42)));
  };
  const auto label = [](const char* text) { return Span(text, style::kGray); };

  const bool broker_focus = c.field == ConfigField::Broker;
  draw_line(Line{label("  Broker    "),
                 option(" dxTrade ", !c.ibkr, Color::Cyan, broker_focus, style::kDarkGray),
                 Span(" | ", style::kDarkGray),
                 option(" IBKR ", c.ibkr, Color::Cyan, broker_focus, style::kDarkGray),
                 label("   ←→/Space:toggle")},
            inner, 1, buf);
  // The IBKR form uses rows 3 and 4, the dxTrade form rows 3 to 5. The common rows start at 7
  // either way, so switching the broker does not move them.
  if (c.ibkr) {
    draw_line(Line{label("  Gateway   "), field(c.gateway, ConfigField::Gateway)}, inner, 3, buf);
    // Empty is not "none": the default client id applies, and the form says which.
    const std::string client_hint = fmt::format("  empty = {}", DEFAULT_CLIENT_ID);
    // The hint appears twice on purpose: `field` only subtracts its width, and the span after it
    // draws the text. Both must be the same string, or the room reserved will not match; the same
    // goes for the account and debug log rows.
    draw_line(Line{label("  Client ID "), field(c.client_id, ConfigField::ClientId, client_hint),
                   Span(client_hint, style::kDarkGray)},
              inner, 4, buf);
  } else {
    draw_line(Line{label("  URL       "), field(c.url, ConfigField::Url)}, inner, 3, buf);
    draw_line(Line{label("  Username  "), field(c.username, ConfigField::Username)}, inner, 4, buf);
    // Only the password's length reaches the screen buffer, as that many stars.
    draw_line(Line{label("  Password  "), field(std::string(c.password.size(), '*'), ConfigField::Password)},
              inner, 5, buf);
  }
  draw_line(Line{label("  Account   "), field(c.account, ConfigField::Account, "  optional"),
                 Span("  optional", style::kDarkGray)},
            inner, 7, buf);
  const bool live_focus = c.field == ConfigField::AllowLive;
  draw_line(Line{label("  Allow live"), option(" No  ", !c.allow_live, Color::Cyan, live_focus, style::kDarkGray),
                 Span(" | ", style::kDarkGray),
                 option(" Yes", c.allow_live, Color::Cyan, live_focus, style::kDarkGray)},
            inner, 8, buf);
  draw_line(Line{label("  Debug log "), field(c.debug_log, ConfigField::DebugLog, "  empty = off"),
                 Span("  empty = off", style::kDarkGray)},
            inner, 9, buf);
  // The message replaces the hints and gets one row, without the wrapping that the order entry
  // form does.
  draw_line(c.message.empty() ? Line("  Tab:next field   Enter:save   Esc:cancel", style::kGray)
                              : Line("  " + c.message, style::kWhiteBold),
            inner, 11, buf);
}

void render_watch_prompt(const App& app, Rect area, termkit::Buffer& buf) {
  const Rect inner = open_popup(" Watch a symbol ", area, buf);
  // At least three inner rows are needed: below that, height - 3 is negative and `rows` would wrap
  // to a huge count. The bordered popup is still drawn, but empty.
  if (inner.height < 3) return;
  const WatchPrompt& prompt = app.watching.prompt;
  // The prompt has a single field, which always has the focus; the width of 0 is not used then,
  // since padding applies to unfocused fields.
  draw_line(Line{Span(" Symbol ", style::kGray), field_span(prompt.text, true, 0)}, inner, 0, buf);
  const auto suggestions = shown_suggestions(app.watching, app.state());
  // Rows taken elsewhere are the prompt (0), a blank one (1) and the key hint (last). An inner
  // height of 10 leaves 7 suggestions, on rows 2 to 8.
  const auto rows = static_cast<std::size_t>(inner.height - 3);
  if (suggestions.empty()) {
    // A running search is reported first, even when the text is empty. The last hint covers typed
    // text for which there is nothing to list.
    const char* hint = prompt.searching ? "  searching…"
                       : prompt.text.empty() ? "  type a symbol or a name"
                                             : "  Enter adds what is typed";
    draw_line(Line(hint, style::kGray), inner, 2, buf);
  }
  // The highlighted suggestion stays in sight.
  const std::size_t first =
      prompt.cursor && *prompt.cursor >= rows ? *prompt.cursor + 1 - rows : 0;
  // With 5 rows and the cursor at 7, `first` is 7 + 1 - 5 = 3, so suggestions 3 to 7 are drawn and
  // the highlighted one is on the bottom row. Without a cursor the list starts at 0.
  for (std::size_t i = first; i < suggestions.size() && i - first < rows; ++i) {
    const SymbolSuggest& s = suggestions[i];
    // Names are padded to 8 columns to line the descriptions up; a longer name pushes its
    // description to the right.
    const std::string text = fmt::format(" {:<8} {}", *s.name, s.description.value_or(""));
    // `prompt.cursor` is optional, and an empty one equals no index, so nothing is highlighted
    // until a suggestion is chosen.
    const Style look = prompt.cursor == i ? termkit::fg_bg(Color::Black, Color::Cyan).bold()
                                          : style::kWhite;
    draw_line(Line(cut_to_width(text, inner.width), look), inner,
              static_cast<uint16_t>(2 + i - first), buf);
  }
  draw_line(Line(" ↑↓:choose  Enter:add  Esc:cancel", style::kGray), inner,
            static_cast<uint16_t>(inner.height - 1), buf);
}

}  // namespace ztx
