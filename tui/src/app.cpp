#include "app.hpp"

#include <algorithm>
#include <utility>

#include "debug_log.hpp"

namespace ztx {

namespace {

SessionOptions session_options(std::filesystem::path journal_path,
                               const std::shared_ptr<termkit::Waker>* wake,
                               const Config* config, Connector connector) {
  const RiskConfig& risk = config->risk;
  return SessionOptions{
      .journal_path = std::move(journal_path),
      .wake = [wake] {
        if (*wake) (*wake)->wake();
      },
      .log = [](std::string line) { debug_line(line); },
      // A day at most: a larger limit is no limit in practice and would overflow the clock.
      .max_send_delay = std::chrono::milliseconds(
          std::min<std::uint64_t>(risk.max_send_delay_ms, 86'400'000)),
      // Read at each command: the configuration editor may change the settings meanwhile.
      .rules = [config] { return OrderRules{config->risk, config->account.allow_live}; },
      .connector = std::move(connector),
  };
}

}  // namespace

// The session's threads wake the loop through `wake`, which the loop installs once it runs;
// they read it only after a connection, which the loop starts.
App::App(Config loaded, ConfigEditor editor, std::filesystem::path journal_path,
         Connector connector)
    : config(std::move(loaded)),
      config_editor(std::move(editor)),
      desk(session_options(journal_path, &wake, &config, std::move(connector))),
      history(std::move(journal_path)),
      refresh_ms(config.tui.refresh_ms) {
  set_hotkeys(config.hotkeys);
}

void App::set_hotkeys(std::vector<HotkeyBinding> bindings) {
  config.hotkeys = std::move(bindings);
  hotkeys.clear();
  for (const HotkeyBinding& binding : config.hotkeys) {
    // Bindings are read one at a time so that an unreadable one drops out without taking the rest
    // with it; config still holds the full list.
    if (auto read = read_hotkeys({binding}); read) hotkeys.push_back(std::move(read->front()));
  }
}

bool App::turn_intake() {
  const bool changed = desk.take_news(config.tui.bell);
  const std::uint64_t generation = desk.session.orders_generation();
  selection.follow(rows(), generation);
  selection.clamp(rows());
  const auto& accounts = state().accounts;
  if (!accounts.empty() && account_cursor >= accounts.size()) account_cursor = accounts.size() - 1;
  track_active_symbol();
  follow_chart(chart, desk.session);
  return changed;
}

std::optional<std::string> selected_symbol(const App& app) {
  return app.selection.symbol(app.rows());
}

SelectionRows App::rows() const {
  return SelectionRows{desk.session.orders(), state().positions, watching.list.symbols()};
}

void App::use_watchlist(Watchlist list, std::filesystem::path file, std::filesystem::path config) {
  watching.list = std::move(list);
  watching.file = std::move(file);
  watching.config_file = std::move(config);
  desk.session.set_watchlist(watching.list.symbols());
}

void App::track_active_symbol() {
  if (selection.focus == Focus::Orders) {
    const Selection::OrdersSeen seen{selection.orders.selected, desk.session.orders().size(),
                                     desk.session.orders_generation()};
    if (seen == selection.orders_seen) return;
    selection.orders_seen = seen;
  } else {
    selection.orders_seen.reset();
  }
  std::optional<std::string> candidate = selected_symbol(*this);
  if (!candidate || candidate == desk.session.active_symbol()) return;
  debug_log("active symbol → {}", *candidate);
  desk.session.watch(std::move(*candidate));
}

void do_disconnect(App& app, JournalStop journal, std::chrono::milliseconds command_wait) {
  debug_line("disconnecting");
  app.desk.end(journal, command_wait);
  // The focus stays where the trader left it; the rows are gone.
  app.selection = Selection{.focus = app.selection.focus};
  app.order_entry.reset();
  app.mode = Mode::Normal;
}

}  // namespace ztx
