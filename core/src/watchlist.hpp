// `Watchlist`: the symbols the trader watches, read from and written back to the `watchlist` file
// beside the configuration — one symbol a line, blank lines and `#` comments kept where they are.
// Parsing and editing are pure (table-tested); `load_watchlist` / `save_watchlist` do the file
// work. Called by start-up and by the screen's `+` / `-` keys; a plain value, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace ztx {

// Longest symbol the file may hold; anything longer is no broker's symbol.
inline constexpr std::size_t kMaxWatchSymbolBytes = 32;

// Why a symbol is not one the program will send to a broker: empty, too long, holding a
// control character, a blank or invalid UTF-8. Nothing for a plausible symbol.
std::optional<std::string> watch_symbol_problem(std::string_view symbol);

class Watchlist {
 public:
  // Reads the file's text. Each plausible symbol is watched once (a repeated one is kept as a
  // line but shown once); a line that is not a plausible symbol is kept in the file, never
  // watched, and counted in `skipped`.
  static Watchlist parse(std::string_view text);

  // The watched symbols in file order, each once.
  const std::vector<std::string>& symbols() const { return symbols_; }
  std::size_t size() const { return symbols_.size(); }
  bool contains(std::string_view symbol) const;
  // The 1-based numbers of the lines that were not plausible symbols, for the start-up warning.
  const std::vector<std::size_t>& skipped() const { return skipped_lines_; }

  // Adds `symbol` at the end; false when it is watched already or not a plausible symbol.
  bool add(std::string symbol);
  // Stops watching `symbol`, dropping every line that names it; false when it was not watched.
  bool remove(std::string_view symbol);

  // The file's text: the lines as read, with the edits made since; comments, blanks and order
  // kept.
  std::string text() const;

 private:
  void rebuild();

  std::vector<std::string> lines_;  // every line, without its line break
  std::vector<std::string> symbols_;
  std::vector<std::size_t> skipped_lines_;  // 1-based numbers of the lines left unwatched
};

// The one start-up warning for the lines skipped: "Watchlist line 3 is not a symbol — skipped"
// ("Watchlist lines 3, 7 are not symbols — skipped"); nothing when none was.
std::optional<std::string> watchlist_warning(const Watchlist& list);

// The watchlist file beside the configuration file at `config_path`.
std::filesystem::path watchlist_path(const std::filesystem::path& config_path);

// The file at `path`; a missing file is an empty watchlist. "Failed to read …: …" otherwise.
Result<Watchlist> load_watchlist(const std::filesystem::path& path);
// Replaces the file atomically (temporary file and rename in its directory). A new file takes
// the permission bits of the configuration file beside it, when there is one.
Result<void> save_watchlist(const std::filesystem::path& path, const Watchlist& list,
                            const std::filesystem::path& config_path);

}  // namespace ztx
