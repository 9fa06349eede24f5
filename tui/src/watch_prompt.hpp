// The watchlist's edits from the keyboard: `+` opens a prompt that offers the broker's symbols
// matching what is typed (searched on the session's worker, one search at a time, never on this
// thread), `Enter` adds the highlighted suggestion or else the typed symbol, `-` / `Delete` on the
// watchlist removes the selected row. Each edit rewrites the watchlist file and changes what the
// session follows. Called by the main screen's key handler; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "termkit/keys.hpp"
#include "records.hpp"

namespace ztx {

struct App;

struct WatchPrompt {
  std::string text;
  // The highlighted suggestion; none: Enter takes the typed text.
  std::optional<std::size_t> cursor;
  // The query of the search in flight.
  std::optional<std::string> searching;
};

// The main screen's watchlist keys: `+` adds, `-` and `Delete` remove (not with Ctrl or Alt, so
// that hotkeys may use those chords).
enum class WatchKey : std::uint8_t { Add, Remove };
std::optional<WatchKey> watch_key(const termkit::KeyEvent& key);

void open_watch_prompt(App& app);
// One key press while the prompt is open.
void watch_prompt_key(App& app, const termkit::KeyEvent& key);
// The suggestions the last search found, while they answer the prompt's text as it is.
std::vector<SymbolSuggest> shown_suggestions(const App& app);

// Adds `symbol` to the watchlist, writes the file and follows it; the status says what came of
// it. True when it was added.
bool add_watch(App& app, std::string symbol);
void remove_selected_watch(App& app);

}  // namespace ztx
