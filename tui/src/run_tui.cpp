#include "run_tui.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "config_editor.hpp"
#include "help_popup.hpp"
#include "order_entry.hpp"
#include "render.hpp"
#include "stderr_redirect.hpp"
#include "termkit/terminal.hpp"
#include "termkit/terminal_mode.hpp"
#include "termkit/waker.hpp"

namespace ztx {

namespace {

using Clock = std::chrono::steady_clock;

// Longest single wait, so an absurd refresh_ms cannot overflow the poll time-out.
constexpr std::chrono::milliseconds kLongestWait{24LL * 60 * 60 * 1000};

// How long quitting waits for a command in flight (an order the broker is still answering).
constexpr std::chrono::milliseconds kCommandQuitWait{5000};

std::expected<void, std::string> turn_loop(App& app, termkit::Terminal& terminal) {
  Clock::time_point last_frame = Clock::time_point::min();
  std::chrono::microseconds interval = kMinFrameInterval;
  std::optional<termkit::Size> drawn_size;
  // A frame is drawn only when something may have changed it — a broker event, a connection
  // result, a key, a new terminal size — so an idle session costs next to nothing.
  bool dirty = true;
  for (;;) {
    // A routed SIGTERM or SIGHUP woke the loop; main turns it into the exit status.
    if (termkit::TerminalMode::stop_signal() != 0) return {};
    if (app.turn_intake()) dirty = true;
    if (take_history_results(app.history)) dirty = true;
    if (!dirty) {
      auto size = terminal.size();
      if (!size) return std::unexpected(size.error());
      dirty = *size != drawn_size;
    }

    const auto refresh = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(app.refresh_ms, kLongestWait.count())));
    auto wait = std::chrono::duration_cast<std::chrono::microseconds>(refresh);
    int wake_fd = app.wake ? app.wake->fd() : -1;
    const Clock::time_point now = Clock::now();
    if (dirty && (last_frame == Clock::time_point::min() || now - last_frame >= interval)) {
      if (auto drawn = terminal.draw([&](termkit::Frame& frame) {
            drawn_size = termkit::Size{frame.area().width, frame.area().height};
            draw_frame(frame, app);
          });
          !drawn) {
        return std::unexpected(drawn.error());
      }
      dirty = false;
      last_frame = now;
      interval = frame_interval(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - now));
    } else if (dirty) {
      // Too soon after the last frame: let further events gather (the wake descriptor stays
      // unwatched) and draw them all once the interval is up; a key still ends the wait.
      wait = std::min(wait, std::chrono::ceil<std::chrono::microseconds>(last_frame + interval - now));
      wake_fd = -1;
    }

    auto key = terminal.poll_key(wait, wake_fd);
    if (!key) return std::unexpected(key.error());
    if (!*key) continue;
    dirty = true;
    if (dispatch_key(app, **key) == KeyOutcome::Quit) return {};
  }
}

}  // namespace

KeyOutcome dispatch_key(App& app, const termkit::KeyEvent& key) {
  // The terminal's stop key stops the program from anywhere, as q does on the main screen.
  if (key.mods.ctrl() && key.code.is_char(U'c')) return KeyOutcome::Quit;
  if (help_wants_key(app.help_open, app.mode, key)) {
    help_key(app.help_open, key);
    return KeyOutcome::Continue;
  }
  switch (app.mode) {
    case Mode::Normal:
      return normal_key(app, key);
    case Mode::OrderEntryPopup:
      order_entry_key(app.order_entry, app.desk, app.mode, key);
      break;
    case Mode::AccountPopup:
      account_popup_key(app.desk, app.account_cursor, app.mode, key);
      break;
    case Mode::ConfigPopup:
      config_editor_key(app.config_editor, app.config, app.desk, app.mode, key);
      break;
    case Mode::WatchAddPopup:
      watch_prompt_key(app.watching, app.desk, app.mode, key);
      break;
    case Mode::History:
      if (history_key(app.history, key, app.wake) == HistoryKey::Close) app.mode = Mode::Normal;
      break;
  }
  return KeyOutcome::Continue;
}

std::expected<void, std::string> run_tui(App& app) {
  auto waker = termkit::Waker::create();
  if (!waker) return std::unexpected(waker.error());
  app.wake = std::make_shared<termkit::Waker>(std::move(*waker));

  const StderrRedirect quiet_stderr(StderrRedirect::default_log_path());
  // A session manager's kill or a closed SSH connection ends the program as q does, from the
  // loop rather than the handler, so that the journal is written first.
  termkit::TerminalMode::route_stop_signals(app.wake->fd());
  auto terminal = termkit::Terminal::open();
  if (!terminal) {
    termkit::TerminalMode::route_stop_signals(-1);
    return std::unexpected(terminal.error());
  }

  auto ended = turn_loop(app, **terminal);
  // The session ends the same way whatever ended the loop (q, Ctrl+C, SIGTERM, SIGHUP, a
  // terminal that went away): a command in flight given a few seconds for its answer, the broker
  // let go and the orders still queued for the journal written, for a bounded time, before the
  // terminal is given back.
  if (auto pending = app.desk.session.pending()) {
    app.desk.status = fmt::format("Quitting: waiting up to {} s for the broker's answer — {}",
                             kCommandQuitWait.count() / 1000, *pending);
    (void)(*terminal)->draw([&](termkit::Frame& frame) { draw_frame(frame, app); });
  }
  do_disconnect(app, JournalStop::WaitForWrites, kCommandQuitWait);
  auto restored = (*terminal)->restore();
  termkit::TerminalMode::route_stop_signals(-1);
  if (!ended) return ended;
  if (!restored) return std::unexpected(restored.error());
  return {};
}

}  // namespace ztx
