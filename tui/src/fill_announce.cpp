#include "fill_announce.hpp"

#include <iterator>
#include <utility>

#include "desk.hpp"

namespace ztx {

void announce_fills(Desk& desk, bool bell, SessionNews& news) {
  desk.fills_waiting.insert(desk.fills_waiting.end(), std::make_move_iterator(news.fills.begin()),
                           std::make_move_iterator(news.fills.end()));
  news.fills.clear();
  if (desk.fills_waiting.empty() || desk.session.order_in_flight()) return;
  // A notice stands on its own: glued to an older answer ("… — Sending…", a broker's raw reply)
  // it read as if the order were still on its way. Several of one turn share the line.
  std::string line;
  for (std::string& notice : desk.fills_waiting) {
    if (!line.empty()) line += " · ";
    line += notice;
    if (bell) ++desk.bells_due;
  }
  desk.status = std::move(line);
  desk.fills_waiting.clear();
}

}  // namespace ztx
