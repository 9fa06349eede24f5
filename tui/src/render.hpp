// The screen: `render` draws one whole frame from the `App` — header, metrics box, quote strip,
// positions and orders tables, footer, and the open popup — and changes nothing; what it reads
// besides the App's own state (the orders table's rows, the instruments' places, the tables'
// scroll offsets) is settled before by `prepare_frame`. `draw_frame` does both and rings the
// bells due. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "termkit/buffer.hpp"
#include "termkit/frame.hpp"
#include "termkit/rect.hpp"
#include "termkit/style.hpp"

namespace ztx {

struct App;

// Settles what the next frame of size `area` reads: the orders table's rows, the instruments'
// places and the tables' scroll offsets (moved to keep each selection in sight).
void prepare_frame(App& app, termkit::Rect area);
void render(termkit::Frame& frame, const App& app);
// The bells due (a fill or rejection each), taken: the frame that shows them rings them once.
unsigned take_bells(App& app);
// `prepare_frame`, `render`, and the bells rung with the frame.
void draw_frame(termkit::Frame& frame, App& app);

// The configuration popup, drawn inside `area`.
void render_config_editor(const App& app, termkit::Rect area, termkit::Buffer& buf);

// The w × h rectangle centred in `area`, clipped to it.
termkit::Rect popup_rect(int width, int height, termkit::Rect area);

// "{:.2}" of the value, or "--".
std::string fmt(std::optional<double> value);
// `fmt` and its colour: green for 0 or more, red below 0 or not a number, dark gray absent.
std::pair<std::string, termkit::Color> fmt_colored(std::optional<double> value);

}  // namespace ztx
