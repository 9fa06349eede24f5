/*
 * Keeps the watchlist as raw lines and derives the watched symbols and the skipped line numbers
 * from them. Loading splits the text and classifies each line; edits change the lines first, and
 * saving joins them again, so comments and unusable lines survive a round trip. One symbol check
 * serves both file lines and added symbols.
 */
#include "watchlist.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config.hpp"
#include "utf8.hpp"

namespace ztx {

namespace fs = std::filesystem;

namespace {

enum class LineKind : std::uint8_t { Blank, Comment, Symbol, Bad };

// What a line is once surrounding blanks are set aside: a symbol line may carry stray spaces (an
// editor's leftovers), which are not part of the symbol.
std::string_view trimmed(std::string_view line) {
  // Counting `\r` as blank lets files with CRLF line ends read normally.
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

LineKind kind_of(std::string_view line) {
  const std::string_view text = trimmed(line);
  if (text.empty()) return LineKind::Blank;
  if (text.front() == '#') return LineKind::Comment;
  // A returned problem means a bad line. Only outer blanks were trimmed, so `AB C` is bad while `
  // ABC ` is a symbol.
  return watch_symbol_problem(text) ? LineKind::Bad : LineKind::Symbol;
}

}  // namespace

std::optional<std::string> watch_symbol_problem(std::string_view symbol) {
  if (symbol.empty()) return "empty";
  if (symbol.size() > kMaxWatchSymbolBytes) {
    return fmt::format("longer than {} bytes", kMaxWatchSymbolBytes);
  }
  if (!is_valid_utf8(symbol)) return "not UTF-8";
  for (const char ch : symbol) {
    // Where `char` is signed, bytes from 0x80 up would be negative and fail the control character
    // test, refusing every non-ASCII symbol.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) return "holds a control character";
    if (byte == ' ') return "holds a blank";
  }
  return std::nullopt;
}

Watchlist Watchlist::parse(std::string_view text) {
  Watchlist list;
  while (!text.empty()) {
    const auto end = text.find('\n');
    list.lines_.emplace_back(text.substr(0, end));
    // The last line may lack a line break: `A\nB` and `A\nB\n` both give two lines, with no blank
    // one added.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  list.rebuild();
  return list;
}

void Watchlist::rebuild() {
  symbols_.clear();
  skipped_lines_.clear();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    switch (kind_of(lines_[i])) {
      case LineKind::Symbol: {
        std::string symbol(trimmed(lines_[i]));
        // Looks in the list being built, so the first occurrence sets the position.
        if (!contains(symbol)) symbols_.push_back(std::move(symbol));
        break;
      }
      case LineKind::Bad:
        skipped_lines_.push_back(i + 1);
        break;
      case LineKind::Blank:
      case LineKind::Comment:
        break;
    }
  }
}

bool Watchlist::contains(std::string_view symbol) const {
  for (const std::string& watched : symbols_) {
    if (watched == symbol) return true;
  }
  return false;
}

bool Watchlist::add(std::string symbol) {
  if (watch_symbol_problem(symbol) || contains(symbol)) return false;
  // Copied before the move below empties it. Appending shifts no line numbers, so no rebuild is
  // needed.
  lines_.push_back(symbol);
  symbols_.push_back(std::move(symbol));
  return true;
}

bool Watchlist::remove(std::string_view symbol) {
  if (!contains(symbol)) return false;
  std::erase_if(lines_, [&](const std::string& line) {
    return kind_of(line) == LineKind::Symbol && trimmed(line) == symbol;
  });
  rebuild();
  return true;
}

std::string Watchlist::text() const {
  std::string out;
  for (const std::string& line : lines_) {
    out += line;
    out += '\n';
  }
  return out;
}

std::optional<std::string> watchlist_warning(const Watchlist& list) {
  const auto& lines = list.skipped();
  if (lines.empty()) return std::nullopt;
  if (lines.size() == 1) {
    return fmt::format("Watchlist line {} is not a symbol — skipped", lines.front());
  }
  return fmt::format("Watchlist lines {} are not symbols — skipped", fmt::join(lines, ", "));
}

fs::path watchlist_path(const fs::path& config_path) {
  return config_path.parent_path() / "watchlist";
}

Result<Watchlist> load_watchlist(const fs::path& path) {
  std::error_code ec;
  // Only a file known to be absent gives an empty list; if the check itself fails, the open below
  // decides.
  if (!fs::exists(path, ec) && !ec) return Watchlist{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::io(fmt::format("Failed to read {}: cannot open", path.string())));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(Error::io(fmt::format("Failed to read {}: read error", path.string())));
  return Watchlist::parse(text.str());
}

Result<void> save_watchlist(const fs::path& path, const Watchlist& list,
                            const fs::path& config_path) {
  std::error_code ec;
  // Must be asked before the write, which creates the file.
  const bool fresh = !fs::exists(path, ec);
  if (auto written = write_config_text(path, list.text()); !written) return written;
  // A new file holds what the trader follows, as private as the settings beside it.
  struct stat config {};
  // An existing watchlist isn't given the configuration's mode. The mask keeps only the permission
  // bits, and a failed `chmod` doesn't fail the save.
  if (fresh && ::stat(config_path.c_str(), &config) == 0) {
    (void)::chmod(path.c_str(), config.st_mode & 0777);
  }
  return ok();
}

}  // namespace ztx
