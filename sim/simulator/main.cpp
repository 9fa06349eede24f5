// ztx-sim: a simulated broker on loopback for trying ztx-tui without a real account. It starts
// the DXtrade web door and the TWS API door on one seeded market and one login, prints where
// they listen as one machine-readable line on standard output, logs one line per request to
// standard error, and stops cleanly on SIGINT or SIGTERM. SIGUSR1 starts an outage of both doors.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "dxtrade_server/test_ca.hpp"
#include "simulator/broker.hpp"
#include "simulator/dxtrade_door.hpp"
#include "simulator/tws_door.hpp"

namespace {

// The command line's values. Each member starts at its default, and parsing overwrites only those
// whose option is given.
struct Options {
  int dxtrade_port = 0;
  int tws_port = 0;
  std::uint64_t seed = 1;
  std::string username = "demo";
  std::string password = "demo";
  // Either the word paper or live, or one of the two ids below; `resolve_account` turns it into an
  // id.
  std::string account = "paper";
  std::string paper_account = "DU1234567";
  std::string live_account = "U7654321";
  int tick_ms = 250;
  // Left unset, the DXtrade door serves without TLS.
  std::optional<std::string> tls_dir;
  int drop_order_answers = 0;
  int answer_orders_after_ms = 0;
  std::vector<std::string> no_live_data;
  bool refuse_history = false;
  int outage_s = 5;
};

// One whole line per call, so that lines from the doors' threads never interleave.
class StderrLog {
 public:
  // The text is finished before the lock is taken, so threads wait for each other only during the
  // write. `localtime_r` fills a local buffer, where `localtime` would share one between threads.
  // Seconds and milliseconds come from the same instant and so cannot disagree.
  void operator()(const std::string& line) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&seconds, &tm);
    const std::string text = fmt::format("{:02}:{:02}:{:02}.{:03} {}\n", tm.tm_hour, tm.tm_min, tm.tm_sec, ms, line);
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

 private:
  std::mutex mutex_;
};

// Returns an account id, never the word: with the default ids, live gives U7654321. Paper is
// compared first and wins if both accounts are given the same id. Anything else gives nothing,
// which `main` reports as an unknown account.
std::optional<std::string> resolve_account(const Options& o) {
  if (o.account == "paper" || o.account == o.paper_account) return o.paper_account;
  if (o.account == "live" || o.account == o.live_account) return o.live_account;
  return std::nullopt;
}

}  // namespace

// Sets up the broker and both doors, then uses its own thread to drive the market and wait for
// signals. Returns 0 after a stop signal, 2 for a bad command line, and 1 when the TLS files or a
// door cannot be set up.
int main(int argc, char** argv) {
  CLI::App cli{"Simulated broker for ztx-tui: a DXtrade web door and a TWS API door on loopback",
               "ztx-sim"};
  Options o;
  // The range check is what lets the port be narrowed to 16 bits later without losing anything.
  cli.add_option("--dxtrade-port", o.dxtrade_port, "Port of the DXtrade door (0: a free one)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  cli.add_option("--tws-port", o.tws_port, "Port of the TWS API door (0: a free one)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  cli.add_option("--seed", o.seed, "Seed of the market's random walk")->capture_default_str();
  cli.add_option("--username", o.username, "Login name the DXtrade door accepts")->capture_default_str();
  cli.add_option("--password", o.password, "Password the DXtrade door accepts (demo data only)");
  cli.add_option("--account", o.account,
                 "Account current at start: paper, live, or an account id")->capture_default_str();
  cli.add_option("--paper-account", o.paper_account, "Id of the paper account")->capture_default_str();
  cli.add_option("--live-account", o.live_account, "Id of the live account")->capture_default_str();
  cli.add_option("--tick-ms", o.tick_ms, "Milliseconds between market steps")
      ->check(CLI::Range(10, 60'000))
      ->capture_default_str();
  cli.add_option("--tls-dir", o.tls_dir,
                 "Serve the DXtrade door over TLS with a throw-away CA written to this directory");
  cli.add_option("--drop-order-answers", o.drop_order_answers,
                 "Place the next N orders on the DXtrade door, then hang up instead of answering "
                 "(for tests of a lost answer)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  cli.add_option("--answer-orders-after-ms", o.answer_orders_after_ms,
                 "Answer each order on the DXtrade door this many milliseconds after placing it, "
                 "as a slow broker does")
      ->check(CLI::Range(0, 60'000))
      ->capture_default_str();
  cli.add_option("--no-live-data", o.no_live_data,
                 "Symbols whose live quotes the TWS door refuses (error 354), as for an account "
                 "without that market-data subscription; delayed quotes stay available");
  cli.add_flag("--refuse-history", o.refuse_history,
               "Refuse every historical-data request on the TWS door with error 162 \"pacing "
               "violation\", as TWS does to a client that asks too often");
  cli.add_option("--outage-s", o.outage_s,
                 "On SIGUSR1, drop every connection of both doors and refuse new ones for this "
                 "many seconds, as a broker that goes away and comes back")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  cli.set_version_flag("-V,--version", "ztx-sim 0.5");
  // In CLI11 the help and version requests are parse errors too, so they must be caught before the
  // general case; otherwise asking for help would end with status 2.
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << e.what() << "\n" << cli.help();
    return 2;
  }
  // Resolved only after parsing, because --paper-account and --live-account may have changed the
  // ids it compares with.
  const auto current = resolve_account(o);
  if (!current) {
    std::cerr << fmt::format("ztx-sim: unknown account {} (use paper, live, {} or {})\n", o.account,
                             o.paper_account, o.live_account);
    return 2;
  }

  // Signals are taken by sigtimedwait below; every thread started from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGUSR1);
  // Must come before the broker and the doors are made. A thread that left these signals unblocked
  // could receive one, and its default action would end the process without the orderly stop at
  // the end.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed would otherwise raise SIGPIPE and end the whole
  // simulator; ignored, the write just fails with an error.
  signal(SIGPIPE, SIG_IGN);

  // The logger holds a mutex and cannot be copied. Sharing it through a pointer gives every copy
  // of `log_line` the same lock and keeps it alive as long as one copy remains.
  auto log = std::make_shared<StderrLog>();
  const ztx::sim::LogLine log_line = [log](const std::string& line) { (*log)(line); };
  // Declared before the broker that is given it, and so destroyed after it.
  ztx::sim::SystemClock clock;
  ztx::sim::Broker broker(ztx::sim::BrokerOptions{.seed = o.seed,
                                                  .username = o.username,
                                                  .password = o.password,
                                                  .paper_account = o.paper_account,
                                                  .live_account = o.live_account,
                                                  .current_account = *current,
                                                  .tick_ms = o.tick_ms},
                          clock);

  std::optional<ztx::sim::TlsFiles> tls;
  if (o.tls_dir) {
    std::string error;
    auto pki = ztx::sim::make_test_pki(*o.tls_dir, &error);
    if (!pki) {
      std::cerr << "ztx-sim: cannot make the TLS files: " << error << "\n";
      return 1;
    }
    tls = pki->server;
    // Written to standard error, which leaves standard output to the one line with the addresses.
    std::cerr << "ztx-sim: trust " << pki->ca_certificate.string() << " for the DXtrade door\n";
  }
  std::unique_ptr<ztx::sim::DxTradeDoor> dxtrade;
  // This door reports a port it cannot take by throwing, while the TWS door below returns its
  // error, hence the two ways of checking.
  try {
    dxtrade = std::make_unique<ztx::sim::DxTradeDoor>(broker, log_line, tls,
                                                      static_cast<std::uint16_t>(o.dxtrade_port));
  } catch (const std::exception& e) {
    std::cerr << "ztx-sim: cannot open the DXtrade door on port " << o.dxtrade_port << ": "
              << e.what() << "\n";
    return 1;
  }
  // Both settings are made before the addresses are printed, so a client that waits for that line
  // meets them from its first order.
  dxtrade->drop_order_answers(o.drop_order_answers);
  dxtrade->answer_orders_after(std::chrono::milliseconds(o.answer_orders_after_ms));
  auto tws = ztx::sim::TwsDoor::start(broker, log_line, o.tws_port);
  if (!tws) {
    std::cerr << "ztx-sim: cannot open the TWS door on port " << o.tws_port << ": " << tws.error() << "\n";
    return 1;
  }

  for (const auto& symbol : o.no_live_data) (*tws)->refuse_live_data(symbol);
  (*tws)->refuse_history_pacing(o.refuse_history);

  // Printed once both doors are listening, so the ports are the real ones even when 0 was asked
  // for. `std::endl` flushes the line, which would otherwise sit in the buffer when a program
  // reads it through a pipe.
  std::cout << "ztx-sim dxtrade=" << dxtrade->base_url() << " tws=" << (*tws)->address() << std::endl;
  log_line(fmt::format("ztx-sim: login {}, accounts {} (paper) and {} (live), current {}, seed {}",
                       o.username, o.paper_account, o.live_account, *current, o.seed));
  if (o.drop_order_answers > 0) {
    log_line(fmt::format("ztx-sim: the DXtrade door hangs up on the next {} order(s) without answering",
                         o.drop_order_answers));
  }

  // The end of the outage in progress; the far future when there is none (a time point, not an
  // optional: g++ at -O1 sees the optional's value as maybe uninitialized).
  constexpr auto kNoOutage = std::chrono::steady_clock::time_point::max();
  auto outage_ends = kNoOutage;
  // Each turn sleeps until the next market step, the end of an outage or a signal, whichever comes
  // first, and then does what is due.
  for (;;) {
    // At least 1 ms, since a step already overdue gives zero or less: due at 1000 with the clock
    // at 1003 gives -3, which becomes 1.
    std::int64_t wait_ms = std::max<std::int64_t>(1, broker.next_step_ms() - clock.now_ms());
    if (outage_ends != kNoOutage) {
      // Rounded up so that the sleep does not end just short of the outage's end: 0.4 ms left
      // counts as 1 ms.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          outage_ends - std::chrono::steady_clock::now());
      // The outage can only shorten the sleep: with 250 ms to the next step, 80 ms left gives 80
      // and 4000 ms left gives 250. `std::clamp` needs its upper bound to be no less than 1, which
      // the line above the check ensures.
      wait_ms = std::clamp<std::int64_t>(left.count(), 1, wait_ms);
    }
    // Split because the nanosecond part must stay below one second: 1250 ms becomes 1 s and
    // 250,000,000 ns.
    timespec timeout{.tv_sec = static_cast<time_t>(wait_ms / 1000),
                     .tv_nsec = static_cast<long>((wait_ms % 1000) * 1'000'000)};
    // Gives the signal's number, or -1 when the time runs out, in which case the turn goes on to
    // the checks by time below.
    const int got = sigtimedwait(&stop_signals, nullptr, &timeout);
    if (got == SIGINT || got == SIGTERM) {
      log_line(fmt::format("ztx-sim: stopping on {}", got == SIGINT ? "SIGINT" : "SIGTERM"));
      break;
    }
    if (got == SIGUSR1) {
      log_line(fmt::format("ztx-sim: outage: both doors drop their connections and refuse new "
                           "ones for {} s", o.outage_s));
      dxtrade->outage(true);
      (*tws)->outage(true);
      // A further SIGUSR1 during an outage counts afresh from now: sent 3 s into a 5 s outage, it
      // makes the whole last 8 s.
      outage_ends = std::chrono::steady_clock::now() + std::chrono::seconds(o.outage_s);
      continue;
    }
    // Market steps also wake the loop during an outage, so the end time is checked again here.
    if (outage_ends != kNoOutage && std::chrono::steady_clock::now() >= outage_ends) {
      dxtrade->outage(false);
      (*tws)->outage(false);
      outage_ends = kNoOutage;
      log_line("ztx-sim: outage over: both doors accept connections again");
    }
    // The market goes on through an outage, so orders can fill while nobody is connected.
    if (clock.now_ms() >= broker.next_step_ms()) broker.advance();
  }
  // Both doors go before the broker and the clock, which they were built on and which live until
  // `main` returns.
  tws->reset();
  dxtrade.reset();
  return 0;
}
