// Telling the trader about fills and rejections: the notices the session found in its order
// reports replace the status line, standing on their own ("Filled BUY AAPL ×1 @ 187.45"; several
// of one turn joined by " · "), and each rings the terminal bell once (not with
// `[tui] bell = false`). A notice that arrives while an order command is in flight waits for
// that command's outcome, so the outcome is never written over it. Called once per loop turn
// after the finished commands' handlers; main thread only.
#pragma once

namespace ztx {

struct Desk;
struct SessionNews;

// Takes the turn's fill notices out of `news` and shows them, or holds them while an order
// command is in flight; each shown notice rings when `bell`.
void announce_fills(Desk& desk, bool bell, SessionNews& news);

}  // namespace ztx
