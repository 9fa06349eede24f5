// ztx-probe: runs the real ztx-tui on a pseudo-terminal (200×50) against a loopback DXtrade
// server and measures what a trader feels: start-up to the first frame, CPU and memory while
// connected and idle, the time from a pushed quote to the frame that shows it, and memory with
// 100,000 orders of the day: what each order costs, and what is left 10 s after the burst of
// them is journalled; then the same idle and push figures with 50 watched symbols, the quotes
// spread over all of them. Prints one JSON object of figures on standard output.
//
//   ztx-probe --tui PATH [--startup-runs N] [--idle-seconds S] [--pushes N] [--orders N]
//             [--watched N] [--watched-pushes N] [--watched-push-rate N]
#include <keyutils.h>
#include <sched.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <thread>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dxtrade_feed.hpp"
#include "pty_process.hpp"
#include "screen.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace ztx::probe {
namespace {

constexpr int kColumns = 200;
constexpr int kRows = 50;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

// A home of its own for each run: config, journal and logs stay out of the user's.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "ztx-probe-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    fs::create_directories(path_ / ".config/ztx");
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path write_config(const std::string& broker_lines) const {
    const fs::path config = path_ / ".config/ztx/config.toml";
    std::ofstream(config) << "[broker]\n" << broker_lines << "\n[account]\nallow_live = false\n\n[tui]\nrefresh_ms = 100\n";
    return config;
  }
  // The watchlist file beside the configuration, one symbol a line.
  void write_watchlist(const std::vector<std::string>& symbols) const {
    std::ofstream file(path_ / ".config/ztx/watchlist");
    for (const std::string& symbol : symbols) file << symbol << "\n";
  }

 private:
  fs::path path_;
};

// Rows in the program's order journal; 0 while it cannot be read.
long long journal_rows(const fs::path& file) {
  sqlite3* db = nullptr;
  long long rows = 0;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM orders", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      rows = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return rows;
}

struct Run {
  PtyProcess process;
  Screen screen{kColumns, kRows};

  // Reads output for up to `limit` or until `done` holds after some output; false on time-out.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string bytes;
    while (Clock::now() < deadline) {
      bytes.clear();
      if (!process.read_some(bytes, 20ms)) return done();
      screen.feed(bytes);
      if (done()) return true;
    }
    return false;
  }
  void drain_for(std::chrono::milliseconds span) {
    until([] { return false; }, span);
  }
};

void dump(const Screen& screen) {
  for (int r = 0; r < kRows; ++r) std::cerr << screen.row(r) << "\n";
}

std::vector<std::string> environment(const TempHome& home) {
  return {"HOME=" + home.path().string(), "TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
}

// The program moves a login found in its configuration into the kernel key store. A user
// namespace and a session keyring of its own keep the probe's login away from the user's keys.
std::function<std::string()> private_keyring() {
  const std::string uid_map = fmt::format("{0} {0} 1", ::getuid());
  const std::string gid_map = fmt::format("{0} {0} 1", ::getgid());
  return [uid_map, gid_map]() -> std::string {
    const auto write_file = [](const char* path, const std::string& text) {
      const int fd = ::open(path, O_WRONLY);
      if (fd < 0) return false;
      const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      return ok;
    };
    if (::unshare(CLONE_NEWUSER) != 0) return "unshare(CLONE_NEWUSER) failed\n";
    if (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", uid_map) ||
        !write_file("/proc/self/gid_map", gid_map)) {
      return "cannot map the user namespace\n";
    }
    if (::keyctl_join_session_keyring(nullptr) < 0) return "cannot join a session keyring\n";
    return {};
  };
}

std::optional<double> startup_ms(const std::string& tui) {
  TempHome home;
  const fs::path config = home.write_config("broker_type = \"dxtrade\"\nbase_url = \"http://127.0.0.1:9\"\n");
  const auto started = Clock::now();
  auto process = PtyProcess::start({.argv = {tui, "-c", config.string()}, .env = environment(home)});
  if (!process) {
    std::cerr << "probe: " << process.error() << "\n";
    return std::nullopt;
  }
  Run run{std::move(*process)};
  std::optional<Clock::time_point> first_frame;
  std::string bytes;
  while (!first_frame && Clock::now() - started < 10s) {
    bytes.clear();
    if (!run.process.read_some(bytes, 1ms)) break;
    run.screen.feed(bytes, [&] {
      if (!first_frame) first_frame = Clock::now();
    });
  }
  run.process.write("q");
  run.process.wait_exit(5s);
  if (!first_frame) return std::nullopt;
  return ms_between(started, *first_frame);
}

// Starts ztx-tui on `feed`, connects and waits until AAPL is the active symbol.
std::optional<Run> connected_run(const std::string& tui, const DxTradeFeed& feed, const TempHome& home) {
  const fs::path config = home.write_config(
      fmt::format("broker_type = \"dxtrade\"\nbase_url = \"{}\"\nusername = \"probe\"\npassword = \"probe-pw\"\n",
                  feed.base_url()));
  auto process = PtyProcess::start(
      {.argv = {tui, "-c", config.string()}, .env = environment(home), .before_exec = private_keyring()});
  if (!process) {
    std::cerr << "probe: " << process.error() << "\n";
    return std::nullopt;
  }
  Run run{std::move(*process)};
  if (!run.until([&] { return run.screen.contains("DISCONNECTED"); }, 10s)) {
    std::cerr << "probe: ztx-tui did not draw its first screen\n";
    return std::nullopt;
  }
  run.process.write("c");
  const auto header_connected = [&] {
    const std::string header = run.screen.row(0);
    return header.find("CONNECTED") != std::string::npos && header.find("DISCONNECTED") == std::string::npos;
  };
  if (!run.until(header_connected, 30s)) {
    std::cerr << "probe: ztx-tui did not connect; its screen:\n";
    dump(run.screen);
    return std::nullopt;
  }
  const auto aapl_active = [&] { return run.screen.contains("AAPL  Bid") || run.screen.contains("AAPL  no quote"); };
  if (!aapl_active()) {
    run.process.write("j");  // select the position so AAPL becomes the active symbol
    if (!run.until(aapl_active, 10s)) {
      std::cerr << "probe: AAPL never became the active symbol; the screen:\n";
      dump(run.screen);
      return std::nullopt;
    }
  }
  return run;
}

// Lets `feed` send its orders of the day and waits until the orders table counts all of them.
bool orders_arrived(Run& run, DxTradeFeed& feed, int orders) {
  feed.send_orders();
  const std::string title = fmt::format("Orders ({})", orders);
  if (!run.until([&] { return run.screen.contains(title); }, 300s)) {
    std::cerr << "probe: the orders never all arrived; the screen:\n";
    dump(run.screen);
    return false;
  }
  return true;
}

// The bid the quote strip shows, if any.
std::optional<double> shown_bid(const Screen& screen) {
  const int row = screen.find_row("AAPL  Bid ");
  if (row < 0) return std::nullopt;
  const std::string text = screen.row(row);
  const auto at = text.find("AAPL  Bid ") + std::strlen("AAPL  Bid ");
  try {
    return std::stod(text.substr(at));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct PushFigures {
  double p50_ms = NAN;
  double p99_ms = NAN;
  double max_ms = NAN;
  std::size_t unseen = 0;
  std::size_t frames = 0;
  std::size_t timed = 0;  // pushes whose latency was measured
};

// The bid each of `symbols` shows as a push number (bid = 1000 + number × 0.01), or -1 where it
// shows none: the first, the active symbol, from the quote strip; the others from their
// watchlist rows (the last table of a row, as it stands to the right of the others).
std::vector<long> shown_pushes(const Screen& screen, const std::vector<std::string>& symbols,
                               const std::unordered_map<std::string, std::size_t>& index) {
  constexpr double kBase = 1000.0;
  std::vector<long> shown(symbols.size(), -1);
  if (auto bid = shown_bid(screen)) shown[0] = std::lround((*bid - kBase) * 100.0);
  if (symbols.size() == 1) return shown;
  for (int r = 0; r < kRows; ++r) {
    const std::string text = screen.row(r);
    const auto last_border = text.rfind("│");
    if (last_border == std::string::npos) continue;
    const auto cell_start = text.rfind("│", last_border == 0 ? 0 : last_border - 1);
    if (cell_start == std::string::npos || cell_start == last_border) continue;
    std::istringstream cells(text.substr(cell_start + std::strlen("│"), last_border - cell_start));
    std::string symbol;
    std::string bid;
    if (!(cells >> symbol >> bid)) continue;
    const auto found = index.find(symbol);
    if (found == index.end() || found->second == 0) continue;
    try {
      shown[found->second] = std::lround((std::stod(bid) - kBase) * 100.0);
    } catch (const std::exception&) {
      // "--": no price yet
    }
  }
  return shown;
}

// Pushes `count` quotes at `per_second`, in turn to each of `symbols` (AAPL, the active symbol,
// first), push k at bid 1000 + k × 0.01; a push's latency is the time until the first frame that
// shows it or a later push of its symbol — through the quote strip for AAPL, through the
// watchlist rows for the others. Symbols whose rows are off screen are not timed.
PushFigures push_to_screen(Run& run, DxTradeFeed& feed, int count, int per_second,
                           const std::vector<std::string>& symbols = {"AAPL"}) {
  constexpr double kBase = 1000.0;
  std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    const auto start = Clock::now() + 50ms;
    for (int k = 0; k < count; ++k) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * k / per_second));
      sent[static_cast<std::size_t>(k)] = Clock::now();
      feed.push_quote(symbols[static_cast<std::size_t>(k) % symbols.size()], kBase + k * 0.01, 5000.0);
    }
    done = true;
  });

  struct Shown {
    Clock::time_point at;
    long sequence;
  };
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < symbols.size(); ++i) index.emplace(symbols[i], i);
  // Per symbol, the frames that show one of its pushes.
  std::vector<std::vector<Shown>> frames(symbols.size());
  std::size_t frame_count = 0;
  std::string bytes;
  auto stop_after = std::optional<Clock::time_point>();
  while (!stop_after || Clock::now() < *stop_after) {
    bytes.clear();
    if (!run.process.read_some(bytes, 200us)) break;
    const auto now = Clock::now();
    run.screen.feed(bytes, [&] {
      const std::vector<long> shown = shown_pushes(run.screen, symbols, index);
      if (shown[0] >= 0) ++frame_count;
      for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (shown[i] >= 0) frames[i].push_back({now, shown[i]});
      }
    });
    if (done && !stop_after) stop_after = Clock::now() + 500ms;
  }
  pusher.join();

  PushFigures figures;
  figures.frames = frame_count;
  std::vector<double> latencies;
  std::vector<std::size_t> next(symbols.size(), 0);
  for (int k = 0; k < count; ++k) {
    const std::size_t s = static_cast<std::size_t>(k) % symbols.size();
    const std::vector<Shown>& of = frames[s];
    if (of.empty()) continue;  // its row is off screen
    std::size_t& f = next[s];
    while (f < of.size() && of[f].sequence < k) ++f;
    if (f == of.size()) {
      ++figures.unseen;
      continue;
    }
    latencies.push_back(ms_between(sent[static_cast<std::size_t>(k)], of[f].at));
  }
  figures.timed = latencies.size();
  figures.p50_ms = percentile(latencies, 50);
  figures.p99_ms = percentile(latencies, 99);
  figures.max_ms = percentile(latencies, 100);
  return figures;
}

// The program's processor use over `seconds` of a quiet market, and its resident memory after.
struct IdleFigures {
  double cpu_percent = NAN;
  double rss_mb = NAN;
};
IdleFigures idle(Run& run, int seconds) {
  run.drain_for(2s);  // let the connection settle
  const double cpu_before = cpu_seconds(run.process.pid());
  const auto idle_start = Clock::now();
  run.drain_for(std::chrono::seconds(seconds));
  const double cpu_after = cpu_seconds(run.process.pid());
  const double span = std::chrono::duration<double>(Clock::now() - idle_start).count();
  return {(cpu_after - cpu_before) / span * 100.0, resident_mib(run.process.pid())};
}

// AAPL and `count` − 1 more symbols for the watchlist: the feed's stocks, then made-up ones.
std::vector<std::string> watched_symbols(int count) {
  std::vector<std::string> symbols = {"AAPL", "MSFT", "NVDA", "AMZN", "TSLA", "META", "GOOGL", "SPY"};
  for (int i = 1; static_cast<int>(symbols.size()) < count; ++i) symbols.push_back(fmt::format("W{:02}", i));
  symbols.resize(static_cast<std::size_t>(std::max(count, 1)));
  return symbols;
}

// The longest gap between two flushed frames while a hotkey order the broker answers only after
// `delay` is in flight, with quotes pushed at `per_second` throughout. NaN when the order's
// pending text or its outcome never showed.
double longest_frame_gap_during_order(Run& run, DxTradeFeed& feed, std::chrono::milliseconds delay,
                                      int per_second) {
  feed.answer_orders_after(delay);
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    const auto start = Clock::now();
    for (int k = 0; !stop; ++k) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * k / per_second));
      feed.push_quote("AAPL", 1000.0 + (k % 100) * 0.01, 1000.5 + (k % 100) * 0.01);
    }
  });
  run.drain_for(300ms);
  run.process.write("!");  // Shift+! buys one at the ask
  std::optional<Clock::time_point> pending_seen;
  std::optional<Clock::time_point> answer_seen;
  std::optional<Clock::time_point> last_frame;
  double longest_ms = 0.0;
  std::string bytes;
  const auto give_up = Clock::now() + delay + 10s;
  while (!answer_seen && Clock::now() < give_up) {
    bytes.clear();
    if (!run.process.read_some(bytes, 200us)) break;
    const auto now = Clock::now();
    run.screen.feed(bytes, [&] {
      const bool pending = run.screen.contains("Buying AAPL");
      if (pending && !pending_seen) pending_seen = now;
      if (pending_seen && last_frame) longest_ms = std::max(longest_ms, ms_between(*last_frame, now));
      if (pending_seen) last_frame = now;
      if (pending_seen && !pending) answer_seen = now;
    });
  }
  stop = true;
  pusher.join();
  feed.answer_orders_after(0ms);
  if (!pending_seen || !answer_seen) {
    std::cerr << "probe: the order's pending text or its answer never showed; the screen:\n";
    dump(run.screen);
    return NAN;
  }
  return longest_ms;
}

}  // namespace
}  // namespace ztx::probe

int main(int argc, char** argv) {
  using namespace ztx::probe;
  CLI::App cli{"Measures ztx-tui on a pseudo-terminal against a loopback DXtrade server", "ztx-probe"};
  std::string tui;
  int startup_runs = 20;
  int idle_seconds = 20;
  int pushes = 5000;
  int push_rate = 1000;
  int orders = 100'000;
  int watched = 50;
  int watched_pushes = 25'000;
  int watched_push_rate = 5000;
  cli.add_option("--tui", tui, "Path to ztx-tui")->required();
  cli.add_option("--startup-runs", startup_runs, "Start-ups to time");
  cli.add_option("--idle-seconds", idle_seconds, "Seconds of idle CPU to measure");
  cli.add_option("--pushes", pushes, "Quotes to push");
  cli.add_option("--push-rate", push_rate, "Quotes pushed per second");
  cli.add_option("--orders", orders, "Orders of the day for the memory figure");
  cli.add_option("--watched", watched, "Watched symbols for the *_50sym figures (0: none)");
  cli.add_option("--watched-pushes", watched_pushes, "Quotes to push over the watched symbols");
  cli.add_option("--watched-push-rate", watched_push_rate, "Quotes per second over the watched symbols");
  CLI11_PARSE(cli, argc, argv);

  nlohmann::json figures;
  std::vector<double> startups;
  for (int i = 0; i < startup_runs; ++i) {
    if (auto ms = startup_ms(tui)) startups.push_back(*ms);
  }
  figures["startup_ms"] = percentile(startups, 50);
  figures["startup_runs"] = startups.size();

  {
    DxTradeFeed feed(7);
    TempHome home;
    auto run = connected_run(tui, feed, home);
    if (!run || !orders_arrived(*run, feed, 7)) return 1;
    const IdleFigures quiet = idle(*run, idle_seconds);
    figures["idle_cpu_percent"] = quiet.cpu_percent;
    figures["rss_idle_mb"] = quiet.rss_mb;

    const PushFigures push = push_to_screen(*run, feed, pushes, push_rate);
    figures["push_to_screen_p50_ms"] = push.p50_ms;
    figures["push_to_screen_p99_ms"] = push.p99_ms;
    figures["push_to_screen_max_ms"] = push.max_ms;
    figures["push_frames"] = push.frames;
    figures["push_unseen"] = push.unseen;
    figures["frame_during_order_ms"] = longest_frame_gap_during_order(*run, feed, 500ms, push_rate);
    run->process.write("q");
    run->process.wait_exit(5s);
  }

  if (watched > 0) {
    // The held AAPL among `watched` symbols of the watchlist: each is subscribed and drawn.
    DxTradeFeed feed(7);
    TempHome home;
    const std::vector<std::string> symbols = watched_symbols(watched);
    home.write_watchlist(symbols);
    auto run = connected_run(tui, feed, home);
    if (!run || !orders_arrived(*run, feed, 7)) return 1;
    const std::string title = fmt::format("Watchlist ({})", symbols.size());
    if (!run->until([&] { return run->screen.contains(title); }, 10s)) {
      std::cerr << "probe: the watchlist never showed its " << symbols.size() << " symbols; the screen:\n";
      dump(run->screen);
      return 1;
    }
    const IdleFigures quiet = idle(*run, idle_seconds);
    figures["idle_cpu_50sym_percent"] = quiet.cpu_percent;
    figures["rss_idle_50sym_mb"] = quiet.rss_mb;
    const PushFigures push = push_to_screen(*run, feed, watched_pushes, watched_push_rate, symbols);
    figures["push_to_screen_p50_50sym_ms"] = push.p50_ms;
    figures["push_to_screen_p99_50sym_ms"] = push.p99_ms;
    figures["push_to_screen_max_50sym_ms"] = push.max_ms;
    figures["push_frames_50sym"] = push.frames;
    figures["push_unseen_50sym"] = push.unseen;
    figures["push_timed_50sym"] = push.timed;
    run->process.write("q");
    run->process.wait_exit(5s);
  }

  if (orders > 0) {
    DxTradeFeed feed(orders);
    TempHome home;
    auto run = connected_run(tui, feed, home);
    if (!run) return 1;
    run->drain_for(3s);
    const double before_orders = resident_mib(run->process.pid());
    if (!orders_arrived(*run, feed, orders)) return 1;
    run->drain_for(3s);
    const double with_orders = resident_mib(run->process.pid());
    figures["rss_100k_orders_mb"] = with_orders;
    // What each order of the day costs once the session holds it, all its parts included.
    figures["bytes_per_session_order"] = (with_orders - before_orders) * 1024.0 * 1024.0 / orders;
    // The burst is journalled once every order has its row; then the program has 10 s to give back
    // what the burst took.
    const fs::path journal = home.path() / ".local/share/ztx/orders.db";
    const auto journalled_by = Clock::now() + 300s;
    while (journal_rows(journal) < orders && Clock::now() < journalled_by) run->drain_for(200ms);
    if (journal_rows(journal) < orders) {
      std::cerr << "probe: the journal never held all " << orders << " orders\n";
      return 1;
    }
    run->drain_for(10s);
    figures["rss_after_burst_mb"] = resident_mib(run->process.pid());
    run->process.write("q");
    run->process.wait_exit(30s);
  }
  std::cout << figures.dump() << std::endl;
  return 0;
}
