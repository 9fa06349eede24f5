// The name look-up that a stop or a deadline ends while the system resolver still hangs.
#include "tws/name_lookup.hpp"

#include <netdb.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/time_scale.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A resolver that hangs, as one does behind a name server that never answers, until released.
struct HangingResolver {
  // The promises are shared because the abandoned look-up may still use them after lookup_host has
  // returned. `released` is made from `release`, so it must be declared after it.
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::shared_ptr<std::promise<void>> finished = std::make_shared<std::promise<void>>();

  tws::Resolver resolver() const {
    // Captures copies of the shared handles, not `this`. A promise can be set only once, so each
    // instance serves a single look-up.
    return [released = released, finished = finished](const char*, const char*, const addrinfo*,
                                                       addrinfo**) {
      released.wait();
      finished->set_value();
      return EAI_AGAIN;
    };
  }
};

TEST(NameLookup, FindsTheAddressesOfANumericHost) {
  auto found = tws::lookup_host("127.0.0.1", "4002", Clock::now() + 5s);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().family, AF_INET);
}

TEST(NameLookup, AStopOrTheDeadlineEndsAHangingLookUp) {
  // In the stop pass the deadline is 60 s away and the stop comes after 20 ms; in the other there
  // is no stop and the deadline is 50 ms. Each pass thus has one possible cause for its end.
  for (bool by_stop : {true, false}) {
    HangingResolver hanging;
    std::stop_source stop;
    const auto started = Clock::now();
    // Declared after `stop`, so it is joined before the source it refers to is destroyed.
    std::jthread stopper;
    if (by_stop) {
      stopper = std::jthread([&stop] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
      });
    }
    const auto deadline = by_stop ? started + 60s : started + 50ms;
    auto found = tws::lookup_host("trade.example.com", "443", deadline, stop.get_token(),
                                  hanging.resolver());
    ASSERT_FALSE(found);
    // Far below the 60 s deadline, so waiting that out instead of obeying the stop would fail.
    EXPECT_LT(Clock::now() - started, 5s * ztx::test::kTimeScale) << by_stop;
    if (by_stop) {
      EXPECT_EQ(found.error(), tws::Error::stopped());
    } else {
      EXPECT_EQ(found.error(),
                tws::Error::timed_out("name look-up of trade.example.com timed out"));
    }
    // The look-up left behind finishes alone once the resolver returns.
    hanging.release->set_value();
    EXPECT_EQ(hanging.finished->get_future().wait_for(5s), std::future_status::ready);
  }
}

TEST(NameLookup, AFailedLookUpNamesTheHostAndTheReason) {
  // The resolver fails at once, so no real name server is involved.
  auto found = tws::lookup_host(
      "nowhere.invalid", "443", Clock::now() + 5s, {},
      [](const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; });
  ASSERT_FALSE(found);
  // The reason is taken from gai_strerror because its wording depends on the system's C library.
  EXPECT_EQ(found.error(), tws::Error::connect(std::string("cannot resolve nowhere.invalid: ") +
                                               ::gai_strerror(EAI_NONAME)));
}

}  // namespace
