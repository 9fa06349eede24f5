// ztx-tui: parses the command line, loads the configuration, moves a stored login into the key
// store, opens the debug log and runs the event loop on the terminal.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app.hpp"
#include "config_editor.hpp"
#include "connect_broker.hpp"
#include "debug_log.hpp"
#include "file_privacy.hpp"
#include "home.hpp"
#include "hotkeys.hpp"
#include "journal_command.hpp"
#include "run_tui.hpp"
#include "startup.hpp"
#include "termkit/terminal_mode.hpp"
#include "version.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App cli{"Zentrox Trader TUI", "ztx-tui"};
  std::optional<std::string> config_option;
  std::optional<std::string> debug_log_option;
  cli.add_option("-c,--config", config_option, "Path to config file")->type_name("CONFIG");
  cli.add_option("--debug-log", debug_log_option,
                 "Write debug logs to this file (overrides config tui.debug_log)")
      ->type_name("DEBUG_LOG");
  cli.set_version_flag("-V,--version", fmt::format("ztx-tui {}", ztx::version_text()));
  cli.footer(ztx::files_help_text());
  const ztx::JournalCommand journal(cli);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << e.what() << "\n" << cli.help();
    return 2;
  }
  // Reads the journal only: before the configuration, whose loading may move a login.
  if (journal.chosen()) return journal.run(std::cout, std::cerr);

  auto path = ztx::choose_config_path(config_option);
  std::vector<std::string> unknown;
  auto config = path ? ztx::load_config(*path, &unknown) : std::unexpected(path.error());
  if (!config) {
    std::cerr << "Config error: " << config.error().display() << "\n";
    return 1;
  }
  ztx::Config& loaded = *config;
  if (auto problem = ztx::hotkey_problem(loaded.hotkeys)) {
    const auto error =
        ztx::Error::config(fmt::format("Failed to parse {}: {}", path->string(), *problem));
    std::cerr << "Config error: " << error.display() << "\n";
    return 1;
  }

  if (auto warning = ztx::move_login_to_key_store(loaded, *path, ztx::KeyStore())) {
    std::cerr << *warning << "\n";
  }
  // A misspelt limit leaves the default in force: the trader must not believe it is set.
  const auto unknown_warning = ztx::unknown_settings_warning(unknown);
  if (unknown_warning) std::cerr << "Warning: " << *unknown_warning << "\n";
  // The watchlist beside the configuration; a line that is no symbol is never sent to a broker.
  const auto watch_file = ztx::watchlist_path(*path);
  auto watched = ztx::load_watchlist(watch_file);
  // An unreadable file or a skipped line, said once here and as the first status.
  std::optional<std::string> watch_warning;
  const bool watch_readable = watched.has_value();
  if (!watched) {
    watch_warning = watched.error().display();
    watched = ztx::Watchlist{};
  } else {
    watch_warning = ztx::watchlist_warning(*watched);
  }
  if (watch_warning) std::cerr << "Warning: " << *watch_warning << "\n";
  // Both files hold account and order data; one made before (or by hand) keeps its bits, so say
  // it here, while standard error is still the terminal's plain output.
  if (auto log = ztx::chosen_debug_log(debug_log_option, loaded)) {
    ztx::warn_if_readable_by_others(ztx::expand_home(*log));
    ztx::init_debug_log(*log);
  }
  ztx::warn_if_readable_by_others(ztx::default_journal_path());

  ztx::ConfigEditor editor = ztx::ConfigEditor::from_config(loaded);
  ztx::App app(std::move(loaded), std::move(editor), ztx::default_journal_path(),
               ztx::connect_broker);
  // A file that could not be read is never overwritten with what this session adds.
  app.use_watchlist(std::move(*watched), watch_readable ? watch_file : std::filesystem::path{},
                    *path);
  if (unknown_warning) {
    app.desk.status = *unknown_warning;
  } else if (watch_warning) {
    app.desk.status = *watch_warning;
  }
  const int status = [&] {
    auto ran = ztx::run_tui(app);
    if (!ran) std::cerr << "TUI error: " << ran.error() << "\n";
    // Ended by SIGTERM or SIGHUP (a hang-up may also have failed the terminal): the shell's
    // status for a death by that signal, 128 + its number, so a session manager sees what it
    // asked for.
    if (const int signal = termkit::TerminalMode::stop_signal(); signal != 0) return 128 + signal;
    return ran ? 0 : 1;
  }();
  return status;
}
