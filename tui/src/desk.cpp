/*
 * Pairs every command the session accepts with a handler kept under its id; each loop turn runs
 * the handlers of finished commands before fill notices may replace the status line.
 */
#include "desk.hpp"

#include <utility>

#include "fill_announce.hpp"

namespace ztx {

bool Desk::give(Command command, std::optional<Press> press, OnFinished finished) {
  std::string pending = command.pending;
  auto sent = session.send(std::move(command), std::move(press));
  if (!sent) {
    if (!sent.error().empty()) status = std::move(sent.error());
    return false;
  }
  on_finished.insert_or_assign(*sent, std::move(finished));
  status = std::move(pending);
  return true;
}

bool Desk::take_news(bool bell) {
  SessionNews news = session.intake();
  if (news.status) status = std::move(*news.status);
  for (const CommandDone& done : news.finished) {
    // The handler leaves the map before it runs, so one that gives a new command can insert into
    // the map freely.
    auto handler = on_finished.extract(done.id);
    if (!handler.empty() && handler.mapped()) handler.mapped()(*this, done.outcome);
  }
  announce_fills(*this, bell, news);
  return news.changed;
}

void Desk::end(JournalStop journal, std::chrono::milliseconds command_wait) {
  session.end(journal, command_wait);
  on_finished.clear();
  status = "Disconnected";
}

}  // namespace ztx
