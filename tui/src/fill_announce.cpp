#include "fill_announce.hpp"

#include <iterator>
#include <utility>

#include "app.hpp"

namespace ztx {

void announce_fills(App& app, SessionNews& news) {
  app.fills_waiting.insert(app.fills_waiting.end(), std::make_move_iterator(news.fills.begin()),
                           std::make_move_iterator(news.fills.end()));
  news.fills.clear();
  if (app.fills_waiting.empty() || app.session.order_in_flight()) return;
  // A notice stands on its own: glued to an older answer ("… — Sending…", a broker's raw reply)
  // it read as if the order were still on its way. Several of one turn share the line.
  std::string line;
  for (std::string& notice : app.fills_waiting) {
    if (!line.empty()) line += " · ";
    line += notice;
    if (app.config.tui.bell) ++app.bells_due;
  }
  app.status = std::move(line);
  app.fills_waiting.clear();
}

}  // namespace ztx
