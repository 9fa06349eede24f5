/*
 * Turns the current mode, the hotkey bindings and the live quote into titled help sections, and
 * draws them as a popup as tall as its content. The account popup and the history screen get a
 * fixed list; other modes get the main screen's keys plus the bound hotkeys. A key is first
 * offered to `help_wants_key`, and one it claims goes to `help_key`, which changes the open flag
 * held by the caller. Nothing is cached: each draw rebuilds the text, so a limit shown beside a
 * hotkey follows the quote.
 */
#include "help_popup.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app.hpp"
#include "desk.hpp"
#include "hotkeys.hpp"
#include "price_format.hpp"
#include "render.hpp"
#include "render_regions.hpp"
#include "termkit/paragraph.hpp"
#include "text_fit.hpp"

namespace ztx {

namespace {

using termkit::Line;
using termkit::NamedKey;
using termkit::Rect;
using termkit::Span;

// The key column's width in the popup.
constexpr std::size_t kKeyColumn = 14;
constexpr int kPopupWidth = 76;

// These lists are display text and bind nothing, so a key whose behaviour changes needs its line
// changed here by hand.
std::vector<HelpEntry> main_screen_keys() {
  return {
      {"c", "connect"},
      {"d", "disconnect"},
      {"r", "refresh positions and orders"},
      {"↑↓ / k j", "select a row"},
      {"Tab", "switch between positions, orders and watchlist"},
      {"+", "watch a symbol (the broker's suggestions as you type)"},
      {"- / Delete", "stop watching the selected watchlist symbol"},
      {"g", "chart of the active symbol: show / hide"},
      {"b / s", "order form: buy / sell"},
      {"x", "cancel the selected order / close the selected position"},
      {"a", "switch account"},
      {"h", "history: the journal's days; Enter a day's orders, Esc back"},
      {"Esc", "configuration editor"},
      {"?", "this help (Esc or ? closes it)"},
      {"q / Ctrl+C", "quit"},
  };
}

std::vector<HelpEntry> history_keys() {
  return {
      {"↑↓ / k j", "select a day / an order"},
      {"PgUp PgDn", "a page up / down"},
      {"Enter", "the selected day's orders, under its summary"},
      {"Esc", "back: from a day to the days, from the days to the main screen"},
      {"?", "this help (Esc or ? closes it)"},
  };
}

std::vector<HelpEntry> account_popup_keys() {
  return {
      {"↑↓ / k j", "select an account"},
      {"Enter", "switch to it (live accounts only with allow_live)"},
      {"Esc / q", "back"},
      {"?", "this help (Esc or ? closes it)"},
  };
}

// A number as the configuration file would write it: 1, 0.05, -0.1.
std::string number_text(double value) { return fmt::format("{}", value); }

// What the binding does, in words: "sell ×1 @ bid + 5 ticks", "buy ×3 @ ask", "close half of the
// position"; with the limit it would send on the active symbol now ("= 1.08643") when `app`
// knows a quote for it.
std::string hotkey_what(const HotkeyBinding& binding, const Desk* desk) {
  // Two actions are spelled out with quantity and price, two have a fixed phrase, and any other
  // action is shown under its configured name.
  const bool buy = binding.action == "limit_buy";
  if (!buy && binding.action != "limit_sell") {
    if (binding.action == "close_half") return "close half of the position";
    if (binding.action == "close_position") return "close the position";
    return binding.action;
  }
  // A buy is priced from the ask and a sell from the bid. A binding without a quantity reads as
  // one: "buy ×1 @ ask".
  std::string what = fmt::format("{} ×{} @ {}", buy ? "buy" : "sell",
                                 number_text(binding.quantity.value_or(1.0)), buy ? "ask" : "bid");
  // Ticks win when both offsets are set. The sign is written apart from the magnitude, so -1 gives
  // " - 1 tick", 5 gives " + 5 ticks", and a price offset of -0.05 gives " - 0.05".
  if (binding.offset_ticks) {
    const auto ticks = *binding.offset_ticks;
    what += fmt::format(" {} {} tick{}", ticks < 0 ? "-" : "+", ticks < 0 ? -ticks : ticks,
                        ticks == 1 || ticks == -1 ? "" : "s");
  } else if (binding.price_offset) {
    what += fmt::format(" {} {}", *binding.price_offset < 0 ? "-" : "+",
                        number_text(std::abs(*binding.price_offset)));
  }
  // Needs both a desk and an active symbol; without them, or when no limit can be worked out, the
  // text ends after the offset.
  if (desk != nullptr && desk->session.active_symbol()) {
    const std::string& symbol = *desk->session.active_symbol();
    const auto price = get_limit_price(desk->state(), symbol,
                                       buy ? OrderSide::Buy : OrderSide::Sell,
                                       QuoteOffset{binding.price_offset, binding.offset_ticks});
    if (price) what += " = " + price_text_for(desk->state(), symbol, *price);
  }
  return what;
}

// Built by appending: g++ 12 at -O3 warns (-Wrestrict, a false positive) on " " + string.
Line section_title(std::string_view title) {
  std::string text = " ";
  text.append(title);
  return Line(std::move(text), style::kHeader);
}

}  // namespace

std::vector<HelpSection> help_sections(Mode mode, const std::vector<HotkeyBinding>& hotkeys,
                                       const Desk* desk) {
  if (mode == Mode::AccountPopup) return {{"Account popup", account_popup_keys()}};
  if (mode == Mode::History) return {{"History", history_keys()}};
  std::string title = "Hotkeys (on the active symbol)";
  if (desk != nullptr && desk->session.active_symbol()) {
    title = fmt::format("Hotkeys (on {})", *desk->session.active_symbol());
  }
  HelpSection bound{std::move(title), {}};
  for (const HotkeyBinding& binding : hotkeys) {
    bound.entries.push_back({binding.key, hotkey_what(binding, desk)});
  }
  // Keeps the section from showing a bare title when no hotkeys are bound.
  if (bound.entries.empty()) bound.entries.push_back({"", "none configured"});
  return {{"Keys", main_screen_keys()}, std::move(bound)};
}

bool help_wants_key(bool help_open, Mode mode, const termkit::KeyEvent& key) {
  // An open popup claims every key, so keys pressed while reading do not act on the screen behind
  // it.
  if (help_open) return true;
  // Shift is deliberately not tested, because many keyboard layouts need it to type `?`.
  const bool question = key.code.is_char(U'?') && !key.mods.ctrl() && !key.mods.alt();
  // The forms take `?` as a typed character.
  return question &&
         (mode == Mode::Normal || mode == Mode::AccountPopup || mode == Mode::History);
}

void help_key(bool& help_open, const termkit::KeyEvent& key) {
  if (!help_open) {
    // Returning right after opening matters: the same `?` would otherwise reach the closing test
    // below and shut the popup again.
    help_open = key.code.is_char(U'?');
    return;
  }
  if (key.code.is(NamedKey::Esc) || key.code.is_char(U'?')) help_open = false;
}

void render_help_popup(const App& app, Rect area, termkit::Buffer& buf) {
  const int width = std::min(int{area.width}, kPopupWidth);
  const std::size_t text_width = static_cast<std::size_t>(std::max(width - 4, 1));
  std::vector<Line> lines;
  for (const HelpSection& section : help_sections(app.mode, app.config.hotkeys, &app.desk)) {
    lines.push_back(section_title(section.title));
    for (const HelpEntry& entry : section.entries) {
      // Two spaces and the 14-cell key column make descriptions start at cell 16, for keys that
      // fit the column.
      lines.push_back(Line{Span("  " + pad_right(entry.key, kKeyColumn), style::kCyan),
                           Span(entry.what, style::kWhite)});
    }
    lines.emplace_back("");
  }
  if (!app.desk.status.empty()) {
    lines.push_back(section_title("Last message"));
    for (std::string& text : wrap_to_width(app.desk.status, text_width - 2)) {
      lines.push_back(Line("  " + std::move(text), style::kWhite));
    }
    lines.emplace_back("");
  }
  lines.push_back(Line(" Esc or ?: close", style::kGray));

  // Counted before the lines are moved into the paragraph below; the two extra rows are for the
  // frame.
  const int height = static_cast<int>(lines.size()) + 2;
  const Rect inner = open_popup(" Help ", popup_rect(width, height, area), buf);
  termkit::Paragraph(std::move(lines)).render(inner, buf);
}

}  // namespace ztx
