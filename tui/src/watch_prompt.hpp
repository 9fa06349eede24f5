// The watchlist's edits from the keyboard: `+` opens a prompt that offers the broker's symbols
// matching what is typed (searched on the session's worker, one search at a time, never on this
// thread), `Enter` adds the highlighted suggestion or else the typed symbol, `-` / `Delete` on the
// watchlist removes the selected row. Each edit rewrites the watchlist file and changes what the
// session follows. Called by the main screen's key handler; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mode.hpp"
#include "records.hpp"
#include "termkit/keys.hpp"
#include "watchlist.hpp"

namespace ztx {

struct Desk;
struct Selection;

struct WatchPrompt {
  std::string text;
  // The highlighted suggestion; none: Enter takes the typed text.
  std::optional<std::size_t> cursor;
  // The query of the search in flight.
  std::optional<std::string> searching;
};

// The watchlist as the screen keeps it: the list as its file holds it, where it is written, and
// the `+` prompt.
struct Watching {
  Watchlist list;
  // Empty: edits are not written (tests).
  std::filesystem::path file;
  // The configuration file beside it, whose permission bits a new watchlist file takes.
  std::filesystem::path config_file;
  WatchPrompt prompt;
};

// The main screen's watchlist keys: `+` adds, `-` and `Delete` remove (not with Ctrl or Alt, so
// that hotkeys may use those chords).
enum class WatchKey : std::uint8_t { Add, Remove };
std::optional<WatchKey> watch_key(const termkit::KeyEvent& key);

void open_watch_prompt(Watching& watching, Mode& mode);
// One key press while the prompt is open (`mode` WatchAddPopup; Esc or an added symbol closes it).
void watch_prompt_key(Watching& watching, Desk& desk, Mode& mode, const termkit::KeyEvent& key);
// The suggestions the last search found, while they answer the prompt's text as it is.
std::vector<SymbolSuggest> shown_suggestions(const Watching& watching, const AppState& state);

// Adds `symbol` to the watchlist, writes the file and follows it; the status says what came of
// it. True when it was added.
bool add_watch(Watching& watching, Desk& desk, std::string symbol);
// Removes the watchlist's selected row; the row below takes the selection.
void remove_selected_watch(Watching& watching, Desk& desk, Selection& selection);

}  // namespace ztx
