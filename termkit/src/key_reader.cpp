#include "termkit/key_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace termkit {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Empties a wake descriptor; one read drains an eventfd, and a pipe's few wake bytes.
void drain(int fd) {
  char sink[64];
  while (::read(fd, sink, sizeof sink) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<void> KeyReader::read_input() {
  char buf[512];
  ssize_t n = 0;
  do {
    n = ::read(fd_, buf, std::min(sizeof buf, decoder_.room()));
  } while (n < 0 && errno == EINTR);
  if (n == 0) return fail("the terminal closed its input");
  if (n < 0) return fail(errno_text("cannot read key input"));
  decoder_.push(std::string_view(buf, static_cast<std::size_t>(n)));
  return {};
}

Result<std::optional<KeyEvent>> KeyReader::poll_key(std::chrono::microseconds max_wait,
                                                    int wake_fd) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + max_wait;

  for (;;) {
    if (std::optional<KeyEvent> key = decoder_.next(SequenceEnd::MayFollow)) return key;
    if (decoder_.waiting()) {
      // Part of a sequence (or a lone ESC) is held: give the rest its short time to arrive,
      // without the wake descriptor so frequent wakes cannot starve it. A decoder already full
      // takes what it holds as it stands.
      if (decoder_.room() > 0) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(KeyDecoder::kWaitTime.count()));
        if (r < 0 && errno != EINTR) return fail(errno_text("cannot wait for key input"));
        if (r > 0) {
          if (Result<void> read = read_input(); !read) return fail(read.error());
          continue;
        }
        if (r < 0) continue;
      }
      if (std::optional<KeyEvent> key = decoder_.next(SequenceEnd::TimedOut)) return key;
      continue;
    }

    // ppoll: a frame pacing wait of a couple of milliseconds must not be rounded to whole ones.
    const auto left = std::max(std::chrono::nanoseconds::zero(),
                               std::chrono::ceil<std::chrono::nanoseconds>(deadline - Clock::now()));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>((left - seconds).count())};
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int r = ::ppoll(fds, wake_fd >= 0 ? 2 : 1, &timeout, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text("cannot wait for key input"));
    }
    if (r == 0) return std::nullopt;
    if (wake_fd >= 0 && fds[1].revents != 0) {
      drain(wake_fd);
      return std::nullopt;
    }
    if (Result<void> read = read_input(); !read) return fail(read.error());
  }
}

}  // namespace termkit
