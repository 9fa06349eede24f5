#include "app.hpp"

#include <utility>

#include "debug_log.hpp"
#include "fill_announce.hpp"

namespace ztx {

namespace {

SessionOptions session_options(std::filesystem::path journal_path,
                               const std::shared_ptr<termkit::Waker>* wake) {
  return SessionOptions{
      .journal_path = std::move(journal_path),
      .wake = [wake] {
        if (*wake) (*wake)->wake();
      },
      .log = [](std::string line) { debug_line(line); },
  };
}

void clamp_table(termkit::TableState& table, std::size_t rows) {
  if (rows == 0) {
    table.selected.reset();
    table.offset = 0;
  } else if (table.selected && *table.selected >= rows) {
    table.selected = rows - 1;
  }
}

}  // namespace

// The session's threads wake the loop through `wake`, which the loop installs once it runs;
// they read it only after a connection, which the loop starts.
App::App(Config loaded, ConfigEditor editor, std::filesystem::path journal_path)
    : config(std::move(loaded)),
      config_editor(std::move(editor)),
      session(session_options(std::move(journal_path), &wake)),
      refresh_ms(config.tui.refresh_ms) {
  set_hotkeys(config.hotkeys);
}

void App::set_hotkeys(std::vector<HotkeyBinding> bindings) {
  config.hotkeys = std::move(bindings);
  hotkeys.clear();
  for (const HotkeyBinding& binding : config.hotkeys) {
    if (auto read = read_hotkeys({binding}); read) hotkeys.push_back(std::move(read->front()));
  }
}

bool App::turn_intake() {
  SessionNews news = session.intake();
  if (news.status) status = std::move(*news.status);
  for (const CommandDone& done : news.finished) {
    auto handler = on_finished.extract(done.id);
    if (!handler.empty() && handler.mapped()) handler.mapped()(*this, done.outcome);
  }
  announce_fills(*this, news);
  clamp_selections();
  track_active_symbol();
  return news.changed;
}

void App::clamp_selections() {
  clamp_table(positions_table, state().positions.size());
  clamp_table(orders_table, session.orders().size());
  const auto& accounts = state().accounts;
  if (!accounts.empty() && account_cursor >= accounts.size()) account_cursor = accounts.size() - 1;
}

std::optional<std::string> selected_symbol(const App& app) {
  if (app.orders_focused) {
    const SessionOrders& orders = app.session.orders();
    if (app.orders_table.selected && *app.orders_table.selected < orders.size()) {
      const std::optional<std::string_view> symbol = sorted_order_refs(orders)[*app.orders_table.selected].instrument();
      return symbol ? std::optional<std::string>(*symbol) : std::nullopt;
    }
    return std::nullopt;
  }
  const auto& positions = app.state().positions;
  if (app.positions_table.selected && *app.positions_table.selected < positions.size()) {
    return positions[*app.positions_table.selected].symbol;
  }
  return std::nullopt;
}

void App::track_active_symbol() {
  if (orders_focused) {
    const OrderSelectionSeen seen{orders_table.selected, session.orders().size(),
                                  session.orders_generation()};
    if (seen == order_selection_seen) return;
    order_selection_seen = seen;
  } else {
    order_selection_seen.reset();
  }
  std::optional<std::string> candidate = selected_symbol(*this);
  if (!candidate || candidate == session.active_symbol()) return;
  debug_log("active symbol → {}", *candidate);
  session.watch(std::move(*candidate));
}

bool give_command(App& app, Command command, OnFinished finished) {
  std::string pending = command.pending;
  auto sent = app.session.send(std::move(command));
  if (!sent) {
    app.status = std::move(sent.error());
    return false;
  }
  app.on_finished.insert_or_assign(*sent, std::move(finished));
  app.status = std::move(pending);
  return true;
}

void do_disconnect(App& app, JournalStop journal, std::chrono::milliseconds command_wait) {
  debug_line("disconnecting");
  app.session.end(journal, command_wait);
  app.on_finished.clear();
  app.order_selection_seen.reset();
  app.positions_table = {};
  app.orders_table = {};
  app.order_entry.reset();
  app.mode = Mode::Normal;
  app.status = "Disconnected";
}

}  // namespace ztx
