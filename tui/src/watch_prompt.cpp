#include "watch_prompt.hpp"

#include <fmt/format.h>

#include <utility>

#include "app.hpp"
#include "termkit/text.hpp"
#include "text_edit.hpp"
#include "watchlist.hpp"

namespace ztx {

namespace {

using termkit::NamedKey;

// Symbols are upper case at every broker here: what is typed is shown and searched as such.
char32_t upper(char32_t ch) { return ch >= U'a' && ch <= U'z' ? ch - U'a' + U'A' : ch; }

// Writes the list when it has a file; the status on failure.
std::optional<std::string> save(App& app) {
  if (app.watchlist_file.empty()) return std::nullopt;
  if (auto saved = save_watchlist(app.watchlist_file, app.watchlist, app.config_file); !saved) {
    return saved.error().display();
  }
  return std::nullopt;
}

// Asks the broker for the prompt's text, unless a search is in flight (its end asks again when
// the text moved on meanwhile) or the answer is there already.
void search(App& app) {
  WatchPrompt& prompt = app.watch_prompt;
  const std::string query(trim(prompt.text));
  if (query.empty() || prompt.searching || !app.connected()) return;
  const auto& found = app.state().symbol_suggestions;
  if (found && found->query == query) return;
  prompt.searching = query;
  const bool sent = give_command(
      app,
      Command{.action = command::SearchSymbols{query},
              .pending = fmt::format("Searching {}…", query)},
      std::nullopt, [](App& done, const SendOutcome& outcome) {
        done.watch_prompt.searching.reset();
        done.status = outcome.result == SendResult::Done
                          ? std::string()
                          : outcome_status(outcome, "", "Symbol search error");
        if (done.mode == Mode::WatchAddPopup) search(done);
      });
  if (!sent) prompt.searching.reset();
}

void edited(App& app) {
  app.watch_prompt.cursor.reset();
  search(app);
}

}  // namespace

std::optional<WatchKey> watch_key(const termkit::KeyEvent& key) {
  if (key.code.is(NamedKey::Delete)) return WatchKey::Remove;
  if (key.mods.ctrl() || key.mods.alt()) return std::nullopt;
  if (key.code.is_char(U'+')) return WatchKey::Add;
  if (key.code.is_char(U'-')) return WatchKey::Remove;
  return std::nullopt;
}

void open_watch_prompt(App& app) {
  app.watch_prompt = WatchPrompt{};
  app.mode = Mode::WatchAddPopup;
}

std::vector<SymbolSuggest> shown_suggestions(const App& app) {
  const auto& found = app.state().symbol_suggestions;
  if (!found || found->query != trim(app.watch_prompt.text)) return {};
  std::vector<SymbolSuggest> out;
  for (const SymbolSuggest& suggestion : found->suggestions) {
    if (suggestion.name && !watch_symbol_problem(*suggestion.name)) out.push_back(suggestion);
  }
  return out;
}

void watch_prompt_key(App& app, const termkit::KeyEvent& key) {
  WatchPrompt& prompt = app.watch_prompt;
  const termkit::KeyCode& code = key.code;
  const std::size_t offered = shown_suggestions(app).size();
  if (code.is(NamedKey::Esc)) {
    app.mode = Mode::Normal;
  } else if (code.is(NamedKey::Enter)) {
    const auto suggestions = shown_suggestions(app);
    std::string symbol = prompt.cursor && *prompt.cursor < suggestions.size()
                             ? *suggestions[*prompt.cursor].name
                             : std::string(trim(prompt.text));
    if (symbol.empty()) return;
    if (add_watch(app, std::move(symbol))) app.mode = Mode::Normal;
  } else if (code.is(NamedKey::Down) || code.is(NamedKey::Tab)) {
    if (offered > 0) prompt.cursor = prompt.cursor ? (*prompt.cursor + 1) % offered : 0;
  } else if (code.is(NamedKey::Up) || code.is(NamedKey::BackTab)) {
    if (offered > 0) {
      prompt.cursor = !prompt.cursor || *prompt.cursor == 0 ? offered - 1 : *prompt.cursor - 1;
    }
  } else if (code.is(NamedKey::Backspace)) {
    pop_utf8(prompt.text);
    edited(app);
  } else if (const char32_t* ch = code.ch(); ch != nullptr && !key.mods.ctrl() && !key.mods.alt()) {
    // Beyond the longest symbol nothing more is taken: it could never be watched.
    if (prompt.text.size() >= kMaxWatchSymbolBytes || *ch < 0x20 || *ch == 0x7F) return;
    termkit::append_utf8(prompt.text, upper(*ch));
    edited(app);
  }
}

bool add_watch(App& app, std::string symbol) {
  if (auto problem = watch_symbol_problem(symbol)) {
    app.status = fmt::format("Not a symbol: {}", *problem);
    return false;
  }
  if (app.watchlist.contains(symbol)) {
    app.status = fmt::format("{} is watched already", symbol);
    return false;
  }
  (void)app.watchlist.add(symbol);
  app.session.set_watchlist(app.watchlist.symbols());
  const auto failed = save(app);
  app.status = failed ? fmt::format("Watching {} — not saved: {}", symbol, *failed)
                      : fmt::format("Watching {}", symbol);
  return true;
}

void remove_selected_watch(App& app) {
  const auto& symbols = app.watchlist.symbols();
  const std::size_t row = app.selection.watchlist.selected.value_or(symbols.size());
  if (row >= symbols.size()) {
    app.status = "No symbol selected — use ↑↓ to select";
    return;
  }
  const std::string symbol = symbols[row];
  (void)app.watchlist.remove(symbol);
  app.session.set_watchlist(app.watchlist.symbols());
  // The row below takes its place, as in any list the trader deletes from.
  app.selection.watch_key.reset();
  app.selection.clamp(app.rows());
  app.selection.remember(app.rows(), app.session.orders_generation());
  const auto failed = save(app);
  app.status = failed ? fmt::format("No longer watching {} — not saved: {}", symbol, *failed)
                      : fmt::format("No longer watching {}", symbol);
}

}  // namespace ztx
