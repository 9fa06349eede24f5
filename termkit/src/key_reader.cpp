#include "termkit/key_reader.hpp"

#include <poll.h>
#include <termkey.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "termkit/key_decode.hpp"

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

void KeyReader::Free::operator()(TermKey* tk) const { termkey_destroy(tk); }

KeyReader::~KeyReader() = default;

Result<KeyReader> KeyReader::open(int fd) {
  // A decoder without a descriptor of its own: libtermkey then leaves termios and keypad modes
  // alone, and an unset TERM (which its terminfo loader cannot take) falls back to the
  // escape sequences every terminal shares.
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') term = "dumb";
  TermKey* tk = termkey_new_abstract(term, TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_CTRLC |
                                               TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CONVERTKP);
  if (tk == nullptr) return fail(errno_text("cannot set up key input"));
  return KeyReader(tk, fd);
}

Result<void> KeyReader::read_input() {
  char buf[256];
  const std::size_t room = std::min(sizeof buf, termkey_get_buffer_remaining(tk_.get()));
  if (room == 0) {
    // An unfinished sequence fills the decoder: make it give up on that sequence.
    TermKeyKey dropped;
    termkey_getkey_force(tk_.get(), &dropped);
    return {};
  }
  ssize_t n = 0;
  do {
    n = ::read(fd_, buf, room);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return fail("the terminal closed its input");
  if (n < 0) return fail(errno_text("cannot read key input"));
  termkey_push_bytes(tk_.get(), buf, static_cast<std::size_t>(n));
  return {};
}

Result<std::optional<KeyEvent>> KeyReader::poll_key(std::chrono::microseconds max_wait,
                                                    int wake_fd) {
  using Clock = std::chrono::steady_clock;
  TermKey* tk = tk_.get();
  const int fd = fd_;
  const Clock::time_point deadline = Clock::now() + max_wait;

  for (;;) {
    TermKeyKey key;
    TermKeyResult res = termkey_getkey(tk, &key);
    if (res == TERMKEY_RES_AGAIN) {
      // Part of a sequence (or a lone ESC) is buffered: give the rest its short time to arrive,
      // without the wake descriptor so frequent wakes cannot starve it.
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, termkey_get_waittime(tk));
      if (r < 0 && errno != EINTR) return fail(errno_text("cannot wait for key input"));
      if (r > 0) {
        if (Result<void> read = read_input(); !read) return fail(read.error());
        continue;
      }
      res = termkey_getkey_force(tk, &key);
    }
    switch (res) {
      case TERMKEY_RES_KEY:
        if (std::optional<KeyEvent> ev = decode_key(key)) return ev;
        continue;  // not a key press: dropped
      case TERMKEY_RES_EOF:
        return fail("the terminal closed its input");
      case TERMKEY_RES_ERROR:
        return fail(errno_text("cannot read key input"));
      case TERMKEY_RES_AGAIN:
        continue;
      case TERMKEY_RES_NONE:
        break;
    }

    // ppoll: a frame pacing wait of a couple of milliseconds must not be rounded to whole ones.
    const auto left = std::max(std::chrono::nanoseconds::zero(),
                               std::chrono::ceil<std::chrono::nanoseconds>(deadline - Clock::now()));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>((left - seconds).count())};
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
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
