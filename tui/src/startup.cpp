/*
 * Settles which files the program uses and moves a login out of the configuration. A choice from
 * the command line goes before the configured or default one. The login move works on both the
 * loaded `Config` and the file on disk: it empties the fields in memory, then fills the key store,
 * and edits the file last. The functions keep no state between calls.
 */
#include "startup.hpp"

#include <utility>

#include <fmt/format.h>

#include "home.hpp"
#include "utf8.hpp"
#include "login_lines.hpp"
#include "stderr_redirect.hpp"
#include "watchlist.hpp"

namespace ztx {

// A path from the command line is taken as given, with no check that it exists; only the default
// can bring an error from here.
Result<std::filesystem::path> choose_config_path(const std::optional<std::string>& cli_path) {
  if (cli_path) return std::filesystem::path(*cli_path);
  return default_config_path();
}

std::optional<std::string> move_login_to_key_store(Config& config, const std::filesystem::path& path,
                                                   const KeyStore& store) {
  // Both fields are emptied whatever happens next, even when the store fails, so code that later
  // reads `config` finds no login in it.
  std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
  std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
  // Half a login, such as a username without a password, is neither stored nor reported, and the
  // file keeps it.
  if (!username || !password || username->empty() || password->empty()) return std::nullopt;

  const std::string shown_path = path.string();
  // The store has to accept the login before the file is touched; in the other order a failed
  // store would lose it.
  if (auto stored = store.save_credentials(*username, *password); !stored) {
    return fmt::format(
        "Warning: the login in {} could not be moved into the key store ({}); it stays in the file",
        shown_path, stored.error().display());
  }
  // Rewriting another file than the one read would leave the login where it is and clobber the
  // default configuration.
  if (!is_valid_utf8(shown_path)) {
    return fmt::format(
        "Warning: the login was copied into the key store, but {} is not rewritten (its name is "
        "not valid UTF-8); remove username and password from it by hand",
        shown_path);
  }
  // Only the two login lines go: the rest of the file is the trader's, comments included.
  auto text = read_config_text(path);
  // An error passes down the chain: a failed read skips the edit, and a failed edit skips the
  // write. The one test of `saved` thus reports whichever step failed first, and the file is
  // written only with text that was read and edited in full.
  auto edited = text ? without_login_lines(*text) : std::unexpected(text.error());
  auto saved = edited ? write_config_text(path, *edited) : std::unexpected(edited.error());
  if (!saved) {
    return fmt::format(
        "Warning: the login was copied into the key store, but {} could not be rewritten ({}); "
        "remove username and password from it by hand",
        shown_path, saved.error().display());
  }
  return std::nullopt;
}

std::string files_help_text() {
  const auto config = default_config_path();
  // Help has to print without a HOME too, so a missing path becomes a note. The watchlist line
  // repeats that note, having no configuration to lie beside.
  const std::string config_text = config ? config->string() : "(none: HOME is not set)";
  return fmt::format(
      "Files:\n"
      "  {}\n"
      "      the configuration (-c names another); the configuration editor (Esc) writes here\n"
      "  {}\n"
      "      the watchlist, beside the configuration: one symbol a line (+ and - edit it)\n"
      "  {}\n"
      "      the order journal (SQLite): every order seen in a session\n"
      "  {}\n"
      "      diagnostics written while the screen is up; its path is printed on exit when it grew\n"
      "\n"
      "Environment:\n"
      "  XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME  move the files above (defaults ~/.config,\n"
      "      ~/.local/share, ~/.local/state)\n"
      "  NO_COLOR  when set and not empty, the screen uses no colours\n"
      "  ZTX_DEBUG  any value: diagnostics of the broker connections on standard error\n"
      "\n"
      "Keys: press ? in the program. Manual: man ztx-tui",
      config_text, config ? watchlist_path(*config).string() : config_text,
      default_journal_path().string(), StderrRedirect::default_log_path().string());
}

std::optional<std::string> chosen_debug_log(const std::optional<std::string>& cli_path,
                                            const Config& config) {
  // Presence decides, not content: an empty string from the command line still goes before the
  // configured log.
  if (cli_path) return cli_path;
  return config.tui.debug_log;
}

}  // namespace ztx
