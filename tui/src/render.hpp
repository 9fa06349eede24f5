// The screen: `render` draws one whole frame from the `App` — header, metrics box, quote strip,
// positions and orders tables, footer, and the open popup. It keeps nothing between frames and
// changes only the two tables' scroll offsets. Main thread only (it reads the `App`).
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

void render(termkit::Frame& frame, App& app);

// The configuration popup, drawn inside `area`.
void render_config_editor(const App& app, termkit::Rect area, termkit::Buffer& buf);

// The w × h rectangle centred in `area`, clipped to it.
termkit::Rect popup_rect(int width, int height, termkit::Rect area);

// "{:.2}" of the value, or "--".
std::string fmt(std::optional<double> value);
// `fmt` and its colour: green for 0 or more, red below 0 or not a number, dark gray absent.
std::pair<std::string, termkit::Color> fmt_colored(std::optional<double> value);

}  // namespace ztx
