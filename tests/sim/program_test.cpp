// The ztx-sim program as a whole: it prints where its two doors listen, serves a login through
// one and a connection through the other, logs each request, and exits 0 on SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#include "dx_client.hpp"
#include "tws/client.hpp"

// Runs the built executable as a child process and talks to it from outside, through its pipes,
// its two ports and signals. A test starts a Program, reads the first line to learn the ports,
// connects, calls stop and then reads the log. The child inherits this environment.
extern char** environ;

namespace ztx::sim {
namespace {

using namespace std::chrono_literals;

// Owns the child process and the read ends of its two output pipes. pid_ is above zero while there
// is a child to reap, and stop resets it once that is done.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made on descriptors
    // 1 and 2 stay open there.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    args.insert(args.begin(), ZTX_SIM_EXE);
    std::vector<char*> argv;
    // argv points into the strings of args, so the executable's name has to be inserted before the
    // pointers are taken.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, ZTX_SIM_EXE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child must hold the last write ends, otherwise reading would never reach end of file
    // after it exits.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    // After stop has reaped the child pid_ is -1, and kill(-1) would signal every process this
    // user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // The first line on standard output, waiting at most `limit`.
  std::string first_line(std::chrono::milliseconds limit = 20s) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      // Polls in slices of 100 ms so that the deadline is checked even when the program prints
      // nothing.
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    // Without a newline find returns npos and the whole text comes back, so a failed check shows
    // the partial output.
    return text.substr(0, text.find('\n'));
  }

  // Sends `sig` and returns the exit status, or -1 when the program did not exit in time.
  int stop(int sig, std::chrono::milliseconds limit = 20s) {
    // Signal 0 delivers nothing, so stop(0) just waits for a program that exits by itself.
    kill(pid_, sig);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // Death by a signal is reported as 128 plus its number, such as 137 for SIGKILL, and so
        // can't pass for a normal exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(20'000);
    }
    return -1;
  }

  std::string all_stderr() {
    std::string text;
    char buf[4096];
    // Non-blocking, so the loop ends when the pipe is empty even if the program still runs. For
    // the complete log, call this after stop.
    fcntl(err_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

TEST(Program, PrintsItsDoorsServesBothAndStopsCleanlyOnSigterm) {
  Program sim({"--seed", "9", "--username", "alice", "--password", "pw", "--account", "live"});
  const std::string line = sim.first_line();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(ztx-sim dxtrade=http://127\.0\.0\.1:(\d+) tws=127\.0\.0\.1:(\d+))")))
      << line;
  const int dx_port = std::stoi(m[1]);
  const int tws_port = std::stoi(m[2]);

  test::DxClient browser(static_cast<std::uint16_t>(dx_port));
  EXPECT_EQ(browser.login("alice", "pw").json()["loginInfoTO"]["successful"], true);
  // The login cookie alone is enough to open the channel.
  test::PushReader push(static_cast<std::uint16_t>(dx_port),
                        "DXTFID=" + browser.jar["DXTFID"]);
  const auto accounts = push.next_of("ACCOUNTS");
  ASSERT_TRUE(accounts);
  EXPECT_EQ(accounts->body["currentAccount"]["id"], "U7654321");

  tws::ConnectOptions options;
  options.diagnostics = [](std::string_view) {};
  auto client = tws::Client::connect("127.0.0.1", tws_port, 2001, options);
  ASSERT_TRUE(client) << client.error().message;
  EXPECT_THAT((*client)->accounts(), testing::ElementsAre("DU1234567", "U7654321"));
  EXPECT_TRUE((*client)->managed_accounts(5s));
  (*client)->disconnect();

  EXPECT_EQ(sim.stop(SIGTERM), 0);
  const std::string log = sim.all_stderr();
  EXPECT_THAT(log, testing::HasSubstr("dxtrade GET / 200"));
  EXPECT_THAT(log, testing::HasSubstr("dxtrade POST /api/auth/login 200"));
  EXPECT_THAT(log, testing::HasSubstr("tws client=2001 reqManagedAccts"));
  EXPECT_THAT(log, testing::HasSubstr("ztx-sim: stopping on SIGTERM"));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("pw\n")));
}

// A port that was free a moment ago (the kernel does not hand it out again at once).
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to pick a free port; getsockname then tells which one.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(Program, ListensOnChosenPorts) {
  const int dx = free_port();
  const int tws = free_port();
  Program sim({"--dxtrade-port", std::to_string(dx), "--tws-port", std::to_string(tws)});
  EXPECT_EQ(sim.first_line(), "ztx-sim dxtrade=http://127.0.0.1:" + std::to_string(dx) +
                                  " tws=127.0.0.1:" + std::to_string(tws));
  EXPECT_EQ(sim.stop(SIGINT), 0);
}

TEST(Program, RefusesAnUnknownAccountAndBadFlags) {
  EXPECT_EQ(Program({"--account", "nobody"}).stop(0), 2);
  // 70000 is above 65535, the highest TCP port.
  EXPECT_EQ(Program({"--tws-port", "70000"}).stop(0), 2);
}

}  // namespace
}  // namespace ztx::sim
