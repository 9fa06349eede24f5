// Broker calls made from key handlers block the loop: no frame is drawn and keys pile up until
// the broker answers. `blocking_call` draws the pending text first and drops the keys typed
// meanwhile, so an impatient second press cannot send a second order. Main thread only.
#pragma once

#include <utility>

#include "app.hpp"

namespace ztx {

// Draws a frame (the caller has put its pending text on screen), runs `call`, then discards the
// key presses that arrived while it ran. Returns what `call` returns.
template <class Call>
auto blocking_call(App& app, Call&& call) -> decltype(std::forward<Call>(call)()) {
  if (app.redraw) app.redraw();
  auto result = std::forward<Call>(call)();
  if (app.discard_typed_keys) app.discard_typed_keys();
  return result;
}

}  // namespace ztx
