#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "termkit/terminal.hpp"

namespace termkit {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view kLeave = "\x1b[?1049l";
constexpr std::string_view kMarker = "<<end-of-output>>";

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

// A pseudo-terminal: the program side (`slave`) and our side (`master`), 20×5.
struct Pty {
  int master = -1;
  int slave = -1;
  termios original{};

  Pty() {
    winsize ws{};
    ws.ws_col = 20;
    ws.ws_row = 5;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    EXPECT_EQ(::tcgetattr(slave, &original), 0);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }

  // Everything the program side wrote so far: we write a marker behind it and read up to it.
  std::string drain() {
    EXPECT_EQ(::write(slave, kMarker.data(), kMarker.size()), static_cast<ssize_t>(kMarker.size()));
    std::string got;
    while (got.find(kMarker) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) {
        ADD_FAILURE() << "no output from the pty";
        return got;
      }
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    got.erase(got.find(kMarker));
    return got;
  }

  bool modes_restored() const {
    termios now{};
    ::tcgetattr(slave, &now);
    return now.c_iflag == original.c_iflag && now.c_oflag == original.c_oflag &&
           now.c_lflag == original.c_lflag && now.c_cflag == original.c_cflag;
  }
};

TEST(Terminal, SetsUpDrawsReadsKeysAndRestoresOnce) {
  Pty pty;
  {
    Result<std::unique_ptr<Terminal>> term = Terminal::open(pty.slave, pty.slave);
    ASSERT_TRUE(term) << term.error();
    EXPECT_EQ(count(pty.drain(), kEnter), 1u);
    termios raw{};
    ASSERT_EQ(::tcgetattr(pty.slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);

    const auto frame = [](Frame& f) {
      EXPECT_EQ(f.area(), (Rect{0, 0, 20, 5}));
      f.buffer().set_string(1, 1, "hello", Style{});
    };
    ASSERT_TRUE((*term)->draw(frame));
    const std::string first = pty.drain();
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(first.find("\x1b[2;2Hhello"), std::string::npos);
    ASSERT_TRUE((*term)->draw(frame));
    EXPECT_EQ(pty.drain(), "") << "an unchanged frame writes nothing";

    ASSERT_EQ(::write(pty.master, "j", 1), 1);
    Result<std::optional<KeyEvent>> key = (*term)->poll_key(10s);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, (KeyEvent{KeyCode::Char(U'j'), {}}));

    ASSERT_TRUE((*term)->restore());
    EXPECT_TRUE(pty.modes_restored());
    EXPECT_TRUE((*term)->restore());
    EXPECT_FALSE((*term)->draw(frame));
  }
  const std::string after = pty.drain();
  EXPECT_EQ(count(after, TerminalMode::kRestoreSequence), 1u) << testing::PrintToString(after);
  EXPECT_EQ(count(after, kLeave), 1u);
}

TEST(Terminal, OneAtATimeAndOnlyOnATerminal) {
  Pty pty;
  Result<std::unique_ptr<Terminal>> first = Terminal::open(pty.slave, pty.slave);
  ASSERT_TRUE(first) << first.error();
  Result<std::unique_ptr<Terminal>> second = Terminal::open(pty.slave, pty.slave);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "the terminal is already set up");
  first->reset();

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(Terminal::open(fds[0], fds[1]));
  ::close(fds[0]);
  ::close(fds[1]);
  // The failed attempt left nothing claimed.
  EXPECT_TRUE(Terminal::open(pty.slave, pty.slave));
}

// AddressSanitizer and ThreadSanitizer take SIGSEGV, SIGBUS and SIGFPE for reports of their own
// and end the process with abort, so under them those signals cannot show what our handler does;
// the test leaves them out there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerTakesFaults = true;
#else
constexpr bool kSanitizerTakesFaults = false;
#endif

// The process dies as the signal demands, and the terminal is given back exactly once first.
TEST(Terminal, IsRestoredWhenTheProcessDiesOfASignalOrAnUncaughtException) {
  struct Case {
    const char* name;
    void (*die)();
    int signal;
  };
  const Case cases[] = {
      {"SIGINT", [] { ::raise(SIGINT); }, SIGINT},
      {"SIGTERM", [] { ::raise(SIGTERM); }, SIGTERM},
      {"SIGHUP", [] { ::raise(SIGHUP); }, SIGHUP},
      {"SIGSEGV", [] { ::raise(SIGSEGV); }, SIGSEGV},
      {"SIGBUS", [] { ::raise(SIGBUS); }, SIGBUS},
      {"SIGFPE", [] { ::raise(SIGFPE); }, SIGFPE},
      {"SIGILL", [] { ::raise(SIGILL); }, SIGILL},
      {"abort", [] { std::abort(); }, SIGABRT},
      // Escaping a thread's function, since the test body would catch it.
      {"uncaught exception",
       [] { std::thread([] { throw std::runtime_error("boom"); }).join(); }, SIGABRT},
  };
  for (const Case& c : cases) {
    const bool fault = c.signal == SIGSEGV || c.signal == SIGBUS || c.signal == SIGFPE;
    if (kSanitizerTakesFaults && fault) continue;
    Pty pty;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::close(STDERR_FILENO);  // the default terminate handler's message is not ours to show
      Result<std::unique_ptr<Terminal>> term = Terminal::open(pty.slave, pty.slave);
      if (!term) ::_exit(90);
      if (!(*term)->draw([](Frame& f) { f.buffer().set_string(0, 0, "up", Style{}); })) ::_exit(91);
      c.die();
      ::_exit(92);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
    const std::string out = pty.drain();
    EXPECT_EQ(count(out, TerminalMode::kRestoreSequence), 1u) << c.name;
    EXPECT_LT(out.find(kEnter), out.find(TerminalMode::kRestoreSequence)) << c.name;
    EXPECT_TRUE(pty.modes_restored()) << c.name;
  }
}

// Routed to the main loop, SIGTERM and SIGHUP no longer kill the process from the handler: the
// loop is woken, finishes its work with the terminal still set up, then restores it once and
// exits 128 + the signal. SIGINT is not routed and still restores and dies in the handler.
TEST(Terminal, StopSignalsRoutedToTheLoopLetItFinishFirst) {
  struct Case {
    int signal;
    bool routed;
  };
  const Case cases[] = {{SIGTERM, true}, {SIGHUP, true}, {SIGINT, false}};
  for (const Case& c : cases) {
    Pty pty;
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TerminalMode::route_stop_signals(wake[1]);
      Result<std::unique_ptr<Terminal>> term = Terminal::open(pty.slave, pty.slave);
      if (!term) ::_exit(90);
      ::raise(c.signal);
      // Still here: the loop's turn. Woken, with the signal recorded and the terminal still ours.
      pollfd p{wake[0], POLLIN, 0};
      if (::poll(&p, 1, 5'000) != 1) ::_exit(91);
      if (TerminalMode::stop_signal() != c.signal) ::_exit(92);
      if (!(*term)->draw([](Frame& f) { f.buffer().set_string(0, 0, "last", Style{}); })) {
        ::_exit(93);
      }
      if (!(*term)->restore()) ::_exit(94);
      ::_exit(128 + TerminalMode::stop_signal());
    }
    ::close(wake[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string out = pty.drain();
    EXPECT_EQ(count(out, TerminalMode::kRestoreSequence), 1u) << c.signal;
    EXPECT_TRUE(pty.modes_restored()) << c.signal;
    if (c.routed) {
      ASSERT_TRUE(WIFEXITED(status)) << c.signal << ": died of signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
      EXPECT_LT(out.find("last"), out.find(TerminalMode::kRestoreSequence)) << c.signal;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.signal << ": exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    ::close(wake[0]);
  }
}

}  // namespace
}  // namespace termkit
