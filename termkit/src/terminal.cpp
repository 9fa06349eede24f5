/*
 * Ties one terminal session together: open enters the terminal mode first and builds a Terminal
 * only if that worked, draw goes to the renderer and poll_key to the key reader. An empty keys_
 * marks the session as over, so after restore both fail with an error.
 */
#include "termkit/terminal.hpp"

namespace termkit {

Result<std::unique_ptr<Terminal>> Terminal::open(int in_fd, int out_fd) {
  Result<std::unique_ptr<TerminalMode>> mode = TerminalMode::enter(in_fd, out_fd);
  if (!mode) return fail(mode.error());
  return std::make_unique<Terminal>(Token{}, std::move(*mode), out_fd, KeyReader(in_fd));
}

Terminal::Terminal(Token, std::unique_ptr<TerminalMode> mode, int out_fd, KeyReader keys)
    : mode_(std::move(mode)), backend_(out_fd), renderer_(backend_), keys_(std::move(keys)) {
  // A terminal program honours NO_COLOR wherever it draws.
  if (no_color_requested()) renderer_.set_colors(Colors::None);
}

// A destructor cannot report a failure; call restore beforehand to see one. The second call is
// harmless, as the mode restores itself once.
Terminal::~Terminal() { [[maybe_unused]] Result<void> r = restore(); }

Result<void> Terminal::draw(const std::function<void(Frame&)>& draw) {
  if (!keys_) return fail("the terminal has been restored");
  return renderer_.draw(draw);
}

Result<std::optional<KeyEvent>> Terminal::poll_key(std::chrono::microseconds max_wait, int wake_fd) {
  if (!keys_) return fail("the terminal has been restored");
  return keys_->poll_key(max_wait, wake_fd);
}

Result<void> Terminal::restore() {
  keys_.reset();  // no reads from a terminal that is no longer ours
  return mode_->restore();
}

}  // namespace termkit
