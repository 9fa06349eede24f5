/*
 * Reads the terminal's size and sends output bytes through one descriptor, turning failures into
 * error texts that carry errno's message.
 */
#include "termkit/backend.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace termkit {

Result<Size> FdBackend::size() {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0) {
    return fail(std::string("cannot read the terminal size: ") + std::strerror(errno));
  }
  return Size{ws.ws_col, ws.ws_row};
}

Result<void> FdBackend::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("cannot write to the terminal: ") + std::strerror(errno));
    }
    // write(2) may take only part of the bytes; the next pass sends what is left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace termkit
