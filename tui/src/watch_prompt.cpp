/*
 * Turns key presses into watchlist edits, with a broker search running beside the typing. A change
 * of the prompt's text goes through `edited` to `search`, which hands a command to the `Desk`; the
 * answer is read back from the state's `symbol_suggestions` and counts only while its query equals
 * the trimmed text. While `prompt.searching` is set no further search is sent, and the completion
 * looks at the text again. An added or removed symbol changes the list first, then the session,
 * then the file, so a failed save leaves the edit in force and shows in the status.
 */
#include "watch_prompt.hpp"

#include <fmt/format.h>

#include <utility>

#include "desk.hpp"
#include "selection.hpp"
#include "termkit/text.hpp"
#include "text_edit.hpp"
#include "watchlist.hpp"

namespace ztx {

namespace {

using termkit::NamedKey;

// Symbols are upper case at every broker here: what is typed is shown and searched as such.
char32_t upper(char32_t ch) { return ch >= U'a' && ch <= U'z' ? ch - U'a' + U'A' : ch; }

// Writes the list when it has a file; the status on failure.
std::optional<std::string> save(const Watching& watching) {
  // Nothing returned means nothing to report: either the list was written or it has no file.
  if (watching.file.empty()) return std::nullopt;
  if (auto saved = save_watchlist(watching.file, watching.list, watching.config_file); !saved) {
    return saved.error().display();
  }
  return std::nullopt;
}

// Asks the broker for the prompt's text, unless a search is in flight (its end asks again when
// the text moved on meanwhile) or the answer is there already.
void search(Watching& watching, Desk& desk, const Mode& mode) {
  WatchPrompt& prompt = watching.prompt;
  const std::string query(trim(prompt.text));
  // Typing "AB" while "A" is in flight sends nothing here. When "A" ends, the completion calls
  // `search` again, which finds the answer is for "A" and sends "AB".
  if (query.empty() || prompt.searching || !desk.connected()) return;
  const auto& found = desk.state().symbol_suggestions;
  if (found && found->query == query) return;
  prompt.searching = query;
  // The completion runs later and holds plain pointers, so `watching` and `mode` must outlive the
  // search.
  const bool sent = desk.give(
      Command{.action = command::SearchSymbols{query},
              .pending = fmt::format("Searching {}…", query)},
      std::nullopt,
      [watching = &watching, mode = &mode](Desk& done, const SendOutcome& outcome) {
        // Cleared before the call to `search` below, which would return at once while it is set.
        watching->prompt.searching.reset();
        done.status = outcome.result == SendResult::Done
                          ? std::string()
                          : outcome_status(outcome, "", "Symbol search error");
        if (*mode == Mode::WatchAddPopup) search(*watching, done, *mode);
      });
  // A command that was not taken must not leave the mark behind, or it would hold back later
  // searches in this prompt.
  if (!sent) prompt.searching.reset();
}

// The highlight is an index into suggestions for the old text. It is dropped so that Enter takes
// what is typed until the trader picks again.
void edited(Watching& watching, Desk& desk, const Mode& mode) {
  watching.prompt.cursor.reset();
  search(watching, desk, mode);
}

}  // namespace

std::optional<WatchKey> watch_key(const termkit::KeyEvent& key) {
  if (key.code.is(NamedKey::Delete)) return WatchKey::Remove;
  if (key.mods.ctrl() || key.mods.alt()) return std::nullopt;
  if (key.code.is_char(U'+')) return WatchKey::Add;
  if (key.code.is_char(U'-')) return WatchKey::Remove;
  return std::nullopt;
}

void open_watch_prompt(Watching& watching, Mode& mode) {
  watching.prompt = WatchPrompt{};
  mode = Mode::WatchAddPopup;
}

std::vector<SymbolSuggest> shown_suggestions(const Watching& watching, const AppState& state) {
  const auto& found = state.symbol_suggestions;
  if (!found || found->query != trim(watching.prompt.text)) return {};
  std::vector<SymbolSuggest> out;
  for (const SymbolSuggest& suggestion : found->suggestions) {
    // Entries without a name, or that `add_watch` would refuse, are left out here. Callers may
    // therefore dereference `name`, and `cursor` counts rows of this filtered list, not of the
    // broker's.
    if (suggestion.name && !watch_symbol_problem(*suggestion.name)) out.push_back(suggestion);
  }
  return out;
}

void watch_prompt_key(Watching& watching, Desk& desk, Mode& mode, const termkit::KeyEvent& key) {
  WatchPrompt& prompt = watching.prompt;
  const termkit::KeyCode& code = key.code;
  const std::size_t offered = shown_suggestions(watching, desk.state()).size();
  if (code.is(NamedKey::Esc)) {
    mode = Mode::Normal;
  } else if (code.is(NamedKey::Enter)) {
    const auto suggestions = shown_suggestions(watching, desk.state());
    // The cursor is checked against the suggestions as they are now; if it no longer fits, the
    // typed text is taken.
    std::string symbol = prompt.cursor && *prompt.cursor < suggestions.size()
                             ? *suggestions[*prompt.cursor].name
                             : std::string(trim(prompt.text));
    if (symbol.empty()) return;
    // A refused symbol leaves the prompt open with its text, so the trader can correct it.
    if (add_watch(watching, desk, std::move(symbol))) mode = Mode::Normal;
  } else if (code.is(NamedKey::Down) || code.is(NamedKey::Tab)) {
    // With 3 suggestions, no highlight goes to 0, and 2 wraps to 0.
    if (offered > 0) prompt.cursor = prompt.cursor ? (*prompt.cursor + 1) % offered : 0;
  } else if (code.is(NamedKey::Up) || code.is(NamedKey::BackTab)) {
    if (offered > 0) {
      // The mirror of moving down: with 3 suggestions, both no highlight and 0 go to 2.
      prompt.cursor = !prompt.cursor || *prompt.cursor == 0 ? offered - 1 : *prompt.cursor - 1;
    }
  } else if (code.is(NamedKey::Backspace)) {
    pop_utf8(prompt.text);
    edited(watching, desk, mode);
  } else if (const char32_t* ch = code.ch(); ch != nullptr && !key.mods.ctrl() && !key.mods.alt()) {
    // Beyond the longest symbol nothing more is taken: it could never be watched.
    if (prompt.text.size() >= kMaxWatchSymbolBytes || *ch < 0x20 || *ch == 0x7F) return;
    // Only a to z change: 0x61 becomes 0x41, while a letter such as é is kept as typed.
    termkit::append_utf8(prompt.text, upper(*ch));
    edited(watching, desk, mode);
  }
}

bool add_watch(Watching& watching, Desk& desk, std::string symbol) {
  if (auto problem = watch_symbol_problem(symbol)) {
    desk.status = fmt::format("Not a symbol: {}", *problem);
    return false;
  }
  if (watching.list.contains(symbol)) {
    desk.status = fmt::format("{} is watched already", symbol);
    return false;
  }
  (void)watching.list.add(symbol);
  // The session is given the complete list, not the one change.
  desk.session.set_watchlist(watching.list.symbols());
  const auto failed = save(watching);
  desk.status = failed ? fmt::format("Watching {} — not saved: {}", symbol, *failed)
                      : fmt::format("Watching {}", symbol);
  // True even when the save failed: the symbol is in the list and followed, so the prompt can
  // close.
  return true;
}

void remove_selected_watch(Watching& watching, Desk& desk, Selection& selection) {
  const auto& symbols = watching.list.symbols();
  // No selection becomes the row count, so the one range test below also covers it.
  const std::size_t row = selection.watchlist.selected.value_or(symbols.size());
  if (row >= symbols.size()) {
    desk.status = "No symbol selected — use ↑↓ to select";
    return;
  }
  // A copy, because the status still needs the name after the entry is gone.
  const std::string symbol = symbols[row];
  (void)watching.list.remove(symbol);
  desk.session.set_watchlist(watching.list.symbols());
  // The row below takes its place, as in any list the trader deletes from.
  selection.watch_key.reset();
  const SelectionRows rows{desk.session.orders(), desk.state().positions, symbols};
  // `clamp` has to come before `remember`. Removing row 2 of 3 leaves the number 2 past the end;
  // it becomes 1, and `remember` then records the symbol there. Removing row 0 keeps the number 0,
  // now the next symbol.
  selection.clamp(rows);
  selection.remember(rows, desk.session.orders_generation());
  const auto failed = save(watching);
  desk.status = failed ? fmt::format("No longer watching {} — not saved: {}", symbol, *failed)
                      : fmt::format("No longer watching {}", symbol);
}

}  // namespace ztx
