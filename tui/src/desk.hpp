// `Desk`: the broker session and what the screen is owed by the commands it gave it — the status
// line, what to do when each command finishes, fill notices held back, bells due. A key handler
// that reaches the broker takes a `Desk&` (and the one screen piece it edits), never the whole
// screen. Owned by `App`; main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "session.hpp"

namespace ztx {

struct Desk;

// What the screen does once a command it gave has finished (sets a status, a form message…). A
// handler that edits a screen piece besides the desk holds a pointer to it: the pieces live as
// long as the `App`, and the handlers not run are dropped when the session ends.
using OnFinished = std::function<void(Desk&, const SendOutcome&)>;

struct Desk {
  explicit Desk(SessionOptions options) : session(std::move(options)) {}

  Session session;
  std::string status;
  // What to do when each command in flight finishes.
  std::unordered_map<CommandId, OnFinished> on_finished;
  // Fill notices held back until the order command in flight has shown its outcome.
  std::vector<std::string> fills_waiting;
  // Fills and rejections noticed since the last frame: the next frame rings the bell once each.
  unsigned bells_due = 0;

  const AppState& state() const { return session.state(); }
  bool connected() const { return session.connected(); }

  // Gives `command`, from the key press `press` (none: not from an order-placing key), to the
  // session; `finished` runs on the loop's thread once it has. The pending text goes on the
  // status line at once; a refusal replaces it (a repeated press leaves it as it is). True when
  // it was sent.
  bool give(Command command, std::optional<Press> press, OnFinished finished);

  // The session's news of one loop turn: the connection's status, the finished commands' handlers
  // run, the fill notices shown (each rings when `bell`). True when anything arrived.
  bool take_news(bool bell);

  // Ends the session; a command in flight is given at most `command_wait` to finish first. The
  // handlers of commands not finished are dropped.
  void end(JournalStop journal, std::chrono::milliseconds command_wait);
};

}  // namespace ztx
