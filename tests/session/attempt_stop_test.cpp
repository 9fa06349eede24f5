// A connection attempt waiting on a silent broker, whichever step it is in, ends within moments
// when it is stopped, and says why; ending a session mid-attempt does not wait for the broker's
// own time-outs (10 s and more).
#include <gtest/gtest.h>

#include "support/time_scale.hpp"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "dxtrade/dxtrade.hpp"
#include "dxtrade_server/server.hpp"
#include "dxtrade_server/site.hpp"
#include "ibkr/ibkr.hpp"
#include "session.hpp"
#include "support/silent_listener.hpp"

namespace ztx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::SilentListener;

// The connectors with their own (long) time-outs.
ConnectResult attempt(const Config& config, std::stop_token stop) {
  if (config.broker.broker_type == BrokerType::Ibkr) {
    return ibkr::connect(config, ibkr::Timing{}, std::move(stop));
  }
  return dxtrade::connect(config, Credentials{"demo", "demo"}, dxtrade::Timing{}, std::move(stop));
}

Config config_for(BrokerType broker, const std::string& address) {
  Config config;
  config.broker.broker_type = broker;
  if (broker == BrokerType::Ibkr) {
    config.broker.gateway_address = address;
  } else {
    config.broker.base_url = address;
  }
  return config;
}

// A DXtrade site whose `path` never answers.
struct StalledSite {
  explicit StalledSite(const char* path) {
    if (path) site.on(path, sim::HttpReply{.never_answer = true});
  }
  sim::FakeDxTradeSite site;
  sim::DxTradeTestServer server{site.handler()};
};

TEST(AttemptStop, AStoppedAttemptEndsAtOnceInEveryStep) {
  SilentListener unreachable;                              // the TCP connect never completes
  SilentListener mute(SilentListener::Queue::Open);        // connected, never a word
  StalledSite login_page("/");                             // the login page never comes
  StalledSite upgrade("/client/connector");                // the push channel is never accepted
  StalledSite no_pushes(nullptr);                          // accepted, and nothing pushed
  struct Stall {
    const char* step;
    BrokerType broker;
    std::string address;
  };
  const Stall stalls[] = {
      {"DXtrade TCP connect", BrokerType::Dxtrade, unreachable.base_url()},
      {"DXtrade login page", BrokerType::Dxtrade, login_page.server.base_url()},
      {"DXtrade push channel upgrade", BrokerType::Dxtrade, upgrade.server.base_url()},
      {"DXtrade first pushes", BrokerType::Dxtrade, no_pushes.server.base_url()},
      {"TWS TCP connect", BrokerType::Ibkr, unreachable.address()},
      {"TWS handshake", BrokerType::Ibkr, mute.address()},
  };
  for (const Stall& stall : stalls) {
    std::stop_source stop;
    std::optional<ConnectResult> result;
    std::jthread thread(
        [&] { result = attempt(config_for(stall.broker, stall.address), stop.get_token()); });
    std::this_thread::sleep_for(300ms);
    const auto asked = Clock::now();
    stop.request_stop();
    thread.join();
    const auto took = Clock::now() - asked;
    ASSERT_TRUE(result) << stall.step;
    ASSERT_FALSE(*result) << stall.step;
    EXPECT_EQ((*result).error().message, "Connection attempt stopped") << stall.step;
    EXPECT_LT(took, 2s * ztx::test::kTimeScale) << stall.step;
  }
}

TEST(AttemptStop, EndingOrDroppingASessionMidAttemptDoesNotWait) {
  SilentListener mute(SilentListener::Queue::Open);
  const Config config = config_for(BrokerType::Ibkr, mute.address());
  {
    Session session(SessionOptions{.connector = attempt});
    session.connect(config);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(session.connecting());
    const auto asked = Clock::now();
    session.end();
    EXPECT_LT(Clock::now() - asked, 2s * ztx::test::kTimeScale);
    EXPECT_FALSE(session.connecting());
  }
  const auto asked = Clock::now();
  {
    Session session(SessionOptions{.connector = attempt});
    session.connect(config);
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LT(Clock::now() - asked, (200ms + 2s) * ztx::test::kTimeScale);
}

}  // namespace
}  // namespace ztx
