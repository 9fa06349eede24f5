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
  for (std::string& notice : app.fills_waiting) {
    // In front, where the footer never cuts it; what the status said stays readable behind it.
    app.status = app.status.empty() ? std::move(notice) : notice + " — " + app.status;
    if (app.config.tui.bell) ++app.bells_due;
  }
  app.fills_waiting.clear();
}

}  // namespace ztx
