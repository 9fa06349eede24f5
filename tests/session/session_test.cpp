/*
 * Tests drive a session against a broker double that can block inside a call, so a command is
 * known to be in flight while the session's state is checked. The usual path is to hold the
 * broker, send commands, which reach it on another thread, let it go, then gather the results
 * through `intake` or `wait_idle` and compare the broker's record of calls. That record is the
 * proof of what was really sent, and in which order. The last two tests leave the session out: one
 * checks the wording of lost connections, the other drives the command worker directly.
 */
#include "session.hpp"

#include <gtest/gtest.h>

#include "support/time_scale.hpp"

#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_worker.hpp"

namespace ztx {
namespace {

using namespace std::chrono_literals;

// How long a test waits for what must come soon; it only keeps a broken test from hanging.
constexpr std::chrono::milliseconds kPatience = 5s * ztx::test::kTimeScale;

// A broker whose calls are recorded and can be held until the test lets them go, or until the
// session disconnects (as a real connector's interrupted socket would end them).
class HeldBroker : public BrokerHandle {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Counts calls since the broker was made, not since this wait began. A call is counted as soon
  // as it is entered, so this returns true while that call is still held; false means kPatience
  // ran out.
  bool wait_for_call(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return calls_.size() >= count; });
  }

  Result<std::string> place_order(const OrderRequest& order) override {
    // Only an order turns a disconnect into an error. The other recorded calls ignore what `call`
    // returns and report success even when they were cut short.
    if (!call("place_order " + order.symbol)) {
      return fail(Error::http("The session has ended").unanswered());
    }
    return std::string("order 1 accepted");
  }
  Result<std::string> cancel_order(const std::string&, const std::string& id) override {
    call("cancel_order " + id);
    return std::string("cancelled");
  }
  Result<std::string> close_position(const std::string&, const std::string& symbol) override {
    call("close_position " + symbol);
    return std::string("closed");
  }
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override { return {}; }
  Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
  Result<void> switch_account(const std::string& id) override {
    call("switch_account " + id);
    return {};
  }
  Result<std::vector<std::string>> subscribe_quotes(const std::vector<std::string>& symbols) override {
    // Only the first symbol is recorded, and an empty list would throw from `at`.
    call("subscribe_quotes " + symbols.at(0));
    return std::vector<std::string>{};
  }
  std::string broker_name() const override { return "held"; }
  std::string_view link_word() const override { return "DXtrade"; }
  std::chrono::milliseconds stale_after() const override { return std::chrono::seconds(120); }
  void disconnect() override {
    {
      // Nothing resets this flag, so after a disconnect no call blocks again, even under a new
      // `hold`.
      std::lock_guard lock(mutex_);
      disconnected_ = true;
    }
    changed_.notify_all();
  }

 private:
  // Records the call and waits while held; false when the wait ended by a disconnect.
  bool call(std::string what) {
    // The call is recorded and announced before the wait, which is what lets a test see a command
    // that is still stuck here. The wait gives up the mutex, so `calls`, `release` and
    // `disconnect` can run meanwhile. One condition variable serves both the test and the held
    // call, hence `notify_all` everywhere.
    std::unique_lock lock(mutex_);
    calls_.push_back(std::move(what));
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_ || disconnected_; });
    return !disconnected_;
  }

  mutable std::mutex mutex_;  // guards every member below
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  bool held_ = false;
  bool disconnected_ = false;
};

// Paper accounts A1 and A2, so switching between them passes the live-account guard.
AppState paper_accounts() {
  AppState state;
  state.accounts = {Account{.id = "A1", .paper_money = true}, Account{.id = "A2", .paper_money = true}};
  state.current_account = state.accounts[0];
  return state;
}

class SessionTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the broker and the session below already exist.
  // The test keeps its own pointer to the broker and can read the calls after the session has
  // ended.
  SessionTest() { session.take_over(broker, std::nullopt, paper_accounts(), "held"); }

  // The pending text must differ by symbol: a refused second command quotes the pending text of
  // the first.
  static Command order(std::string symbol) {
    return Command{.action = command::PlaceOrder{OrderRequest{.symbol = symbol,
                                                              .side = OrderSide::Buy,
                                                              .kind = OrderKind::Limit,
                                                              .quantity = 1,
                                                              .limit_price = 10.0}},
                   .pending = "Buying " + symbol + "…",
                   .label = "Buy " + symbol + " ×1",
                   .may_have = "the order may have been placed"};
  }

  // Takes in results until `count` commands have finished.
  std::vector<CommandDone> finished(std::size_t count) {
    // May return fewer than `count` when time runs out, or more when one `intake` brings several,
    // so callers assert the size before they index.
    std::vector<CommandDone> done;
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (done.size() < count && std::chrono::steady_clock::now() < give_up) {
      for (auto& d : session.intake().finished) done.push_back(std::move(d));
      std::this_thread::sleep_for(1ms);
    }
    return done;
  }

  std::shared_ptr<HeldBroker> broker = std::make_shared<HeldBroker>();
  Session session{SessionOptions{}};
};

TEST_F(SessionTest, OneOrderPlacingCommandAtATimeWhileOthersStillGo) {
  broker->hold();
  // No wait for the broker is needed here: the order counts as in flight from the moment `send`
  // accepts it, whether or not the worker has reached the broker.
  ASSERT_TRUE(session.send(order("AAPL")));
  EXPECT_TRUE(session.order_in_flight());
  EXPECT_EQ(session.pending(), "Buying AAPL…");

  const auto second = session.send(order("MSFT"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Not sent: waiting for the broker's answer — Buying AAPL…");
  const auto cancel = session.send(
      Command{.action = command::CancelOrder{"A1", "70011"}, .pending = "Cancelling 70011…"});
  EXPECT_FALSE(cancel) << "a cancel places orders too";
  EXPECT_TRUE(session.send(Command{.action = command::SwitchAccount{"A2"}, .pending = "Switching…"}))
      << "a switch is queued behind the order";

  broker->release();
  // The two results are the AAPL order and the account switch, in the order they were sent.
  const auto done = finished(2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].outcome.result, SendResult::Done);
  EXPECT_EQ(done[0].outcome.text, "order 1 accepted");
  EXPECT_FALSE(session.busy());
  // The refused MSFT order and the refused cancel are absent, so they were turned away before
  // reaching the broker rather than queued.
  EXPECT_EQ(broker->calls(), (std::vector<std::string>{"place_order AAPL", "switch_account A2"}));
  EXPECT_TRUE(session.send(order("MSFT"))) << "the next order may go once the first was answered";
}

TEST_F(SessionTest, OnlyTheNewestSelectionIsSubscribedWhenTheWorkerWasBusy) {
  broker->hold();
  ASSERT_TRUE(session.send(order("AAPL")));
  // The worker must be inside the order before the symbols change, so that all three selections
  // arrive while it is busy.
  ASSERT_TRUE(broker->wait_for_call(1));
  for (const char* symbol : {"MSFT", "NVDA", "TSLA"}) session.watch(symbol);
  EXPECT_EQ(session.active_symbol(), "TSLA") << "the screen follows at once";
  broker->release();
  ASSERT_TRUE(session.wait_idle(kPatience));
  EXPECT_EQ(broker->calls(), (std::vector<std::string>{"place_order AAPL", "subscribe_quotes TSLA"}));
}

TEST_F(SessionTest, EndingGivesACommandInFlightItsTimeThenCutsItShort) {
  broker->hold();
  ASSERT_TRUE(session.send(order("AAPL")));
  ASSERT_TRUE(broker->wait_for_call(1));
  const auto started = std::chrono::steady_clock::now();
  // The broker is never released, so only the session's disconnect can end the order. The lower
  // bound below shows that the full 200 ms were granted first, the upper one that the end did not
  // hang on the held call.
  session.end(JournalStop::DontWait, 200ms);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 3s * ztx::test::kTimeScale) << "the broker was told to let go";
  EXPECT_FALSE(session.connected());
  EXPECT_FALSE(session.busy());
}

TEST_F(SessionTest, AnOrderHeldInTheQueuePastItsTimeToLeaveIsNotSent) {
  // A second session with a short limit shares the fixture's broker. The fixture's own session
  // sends nothing here, so every recorded call comes from this one.
  Session limited{SessionOptions{.max_send_delay = 100ms}};
  limited.take_over(broker, std::nullopt, paper_accounts(), "held");
  broker->hold();
  ASSERT_TRUE(limited.send(Command{.action = command::SwitchAccount{"A2"}, .pending = "Switching…"}));
  ASSERT_TRUE(broker->wait_for_call(1));
  // Accepted, because a switch in flight does not block an order; it only has to wait its turn
  // behind it.
  ASSERT_TRUE(limited.send(order("AAPL")));
  // The switch holds the worker until the order's time to leave is up: its clock started inside
  // `send`, so 100 ms from here is past it (a sleep never ends early).
  std::this_thread::sleep_for(100ms);
  broker->release();
  std::vector<CommandDone> done;
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (done.size() < 2 && std::chrono::steady_clock::now() < give_up) {
    for (auto& d : limited.intake().finished) done.push_back(std::move(d));
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(done.size(), 2u);
  // Results keep the sending order: index 0 is the switch, index 1 the order. The 100 ms limit
  // shows up as "0.1 s" in the text below.
  EXPECT_EQ(done[1].outcome.result, SendResult::NotSent);
  EXPECT_EQ(outcome_status(done[1].outcome, "", "Buy error"),
            "Not sent: the order could not leave within 0.1 s of its key press — nothing was placed");
  EXPECT_EQ(broker->calls(), std::vector<std::string>{"switch_account A2"});
}

TEST(LossInWords, TransportTextsReadAsATraderWouldSayThem) {
  // Several library texts share one meaning. The last case is already plain and must come back
  // unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"End of file", "the broker closed the connection"},
      {"failed to fill whole buffer", "the broker closed the connection"},
      {"connection reset by peer (os error 104)", "the broker closed the connection"},
      {"push channel closed", "the broker closed the connection"},
      {"read timed out after 30 s", "the broker stopped answering"},
      {"no data for 130 s", "no data for 130 s"},
  };
  for (const auto& [internal, said] : cases) EXPECT_EQ(loss_in_words(internal), said) << internal;
}

TEST(CommandWorker, RunsJobsInOrderSurvivesAThrowAndDropsWhatIsQueuedWhenStopped) {
  auto worker = CommandWorker::start();
  ASSERT_TRUE(worker);
  std::mutex mutex;
  std::vector<int> ran;
  const auto note = [&](int job) {
    std::lock_guard lock(mutex);
    ran.push_back(job);
  };
  // The first job waits on this latch, so the worker cannot have finished when `idle` is checked.
  std::latch go(1);
  ASSERT_TRUE((*worker)->post([&] {
    go.wait();
    note(1);
  }));
  // An exception leaving a thread's function would end the whole process, so the worker has to
  // catch it and go on to job 3.
  ASSERT_TRUE((*worker)->post([] { throw std::runtime_error("broker library bug"); }));
  ASSERT_TRUE((*worker)->post([&] { note(3); }));
  EXPECT_FALSE((*worker)->idle());
  go.count_down();
  ASSERT_TRUE((*worker)->wait_idle(kPatience));
  // `ran` is read without the mutex, which holds only because `wait_idle` returned after every job
  // had ended.
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));

  // The stop begins while a job runs, and that job ends only after it: the queued job is dropped
  // whatever the threads' timing.
  std::latch running(1);
  std::latch let_go(1);
  ASSERT_TRUE((*worker)->post([&] {
    running.count_down();
    let_go.wait();
    note(4);
  }));
  ASSERT_TRUE((*worker)->post([&] { note(5); }));
  // Job 4 must have started before the stop, or it could be dropped along with job 5.
  running.wait();
  // `stop` blocks until job 4 ends, and job 4 waits for `let_go`, so another thread has to open
  // that latch.
  std::thread releaser([&] {
    // A refused post shows the stop has begun: the worker is marked stopping and its queue
    // dropped in one step. Posts taken before that are dropped with the queue.
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while ((*worker)->post([] {}) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    // Also reached when the patience runs out, so a worker that keeps taking posts fails the test
    // instead of hanging it.
    let_go.count_down();
  });
  (*worker)->stop();  // lets the running job end, drops the queued one, joins
  releaser.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4})) << "the running job ended, the queued one never ran";
  EXPECT_FALSE((*worker)->post([] {})) << "a stopped worker takes nothing";
}

}  // namespace
}  // namespace ztx
