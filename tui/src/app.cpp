#include "app.hpp"

#include <algorithm>
#include <utility>

#include "debug_log.hpp"
#include "fill_announce.hpp"
#include "order_send.hpp"

namespace ztx {

namespace {

SessionOptions session_options(std::filesystem::path journal_path,
                               const std::shared_ptr<termkit::Waker>* wake, const RiskConfig& risk,
                               Connector connector) {
  return SessionOptions{
      .journal_path = std::move(journal_path),
      .wake = [wake] {
        if (*wake) (*wake)->wake();
      },
      .log = [](std::string line) { debug_line(line); },
      // A day at most: a larger limit is no limit in practice and would overflow the clock.
      .max_send_delay = std::chrono::milliseconds(
          std::min<std::uint64_t>(risk.max_send_delay_ms, 86'400'000)),
      .connector = std::move(connector),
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
App::App(Config loaded, ConfigEditor editor, std::filesystem::path journal_path,
         Connector connector)
    : config(std::move(loaded)),
      config_editor(std::move(editor)),
      session(session_options(std::move(journal_path), &wake, config.risk, std::move(connector))),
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
  follow_selections();
  clamp_selections();
  track_active_symbol();
  return news.changed;
}

namespace {

// What identifies a position row for the selection: its code, else its symbol.
std::string position_identity(const Position& position) {
  std::string code = position_code(position);
  return code.empty() ? position.symbol.value_or("") : code;
}

}  // namespace

void App::remember_selections() {
  selected_order_key.reset();
  if (orders_table.selected) {
    const auto rows = sorted_order_refs(session.orders());
    if (*orders_table.selected < rows.size()) selected_order_key = std::string(rows[*orders_table.selected].key());
  }
  selection_followed_generation = session.orders_generation();
  selected_position_key.reset();
  const auto& positions = state().positions;
  if (positions_table.selected && *positions_table.selected < positions.size()) {
    selected_position_key = position_identity(positions[*positions_table.selected]);
  }
}

void App::follow_selections() {
  if (selection_followed_generation != session.orders_generation()) {
    selection_followed_generation = session.orders_generation();
    if (selected_order_key) {
      const auto rows = sorted_order_refs(session.orders());
      const auto at = std::find_if(rows.begin(), rows.end(), [&](const SessionOrder& order) {
        return order.key() == *selected_order_key;
      });  // keys are unique
      if (at == rows.end()) {
        orders_table.selected.reset();
        selected_order_key.reset();
      } else {
        orders_table.selected = static_cast<std::size_t>(at - rows.begin());
      }
    }
  }
  if (selected_position_key) {
    const auto& positions = state().positions;
    const auto same = [&](const Position& p) { return position_identity(p) == *selected_position_key; };
    // Rows that look alike (no code, one symbol) keep their place rather than jump to the first.
    const std::size_t now = positions_table.selected.value_or(positions.size());
    const auto at = now < positions.size() && same(positions[now])
                        ? positions.begin() + static_cast<std::ptrdiff_t>(now)
                        : std::find_if(positions.begin(), positions.end(), same);
    if (at == positions.end()) {
      positions_table.selected.reset();
      selected_position_key.reset();
    } else {
      positions_table.selected = static_cast<std::size_t>(at - positions.begin());
    }
  }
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
  app.selected_order_key.reset();
  app.selected_position_key.reset();
  app.order_entry.reset();
  app.mode = Mode::Normal;
  app.status = "Disconnected";
}

}  // namespace ztx
