#include "dxtrade/streamer.hpp"

#include <gtest/gtest.h>

#include "support/time_scale.hpp"

#include <functional>
#include <thread>

#include "dxtrade_server/server.hpp"
#include "dxtrade_server/site.hpp"
#include "support/push_fixtures.hpp"
#include "support/tcp_probe.hpp"

namespace ztx::dxtrade {
namespace {

using namespace std::chrono_literals;
using sim::atmosphere_frame;
using sim::WsAction;
using test::TcpEnd;

// How long a test waits for what must come soon; it only keeps a broken test from hanging.
constexpr std::chrono::milliseconds kPatience = 10s * ztx::test::kTimeScale;

class Streamer : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order: streamers first, then the server, then the site whose
  // handler the server uses. Keep this order when adding members.
  sim::FakeDxTradeSite site;
  sim::DxTradeTestServer server{site.handler()};
  // The streamers own their threads: kept until the test ends (before the server goes).
  std::vector<std::unique_ptr<DxTradeStreamer>> streamers;

  // Handshakes (accounts in the first frame), then plays `rest` once the stream has started.
  EventReceiver start(std::vector<WsAction> rest) {
    // The first frame serves the handshake. The wait then holds `rest` back until release_script,
    // so its frames cannot arrive before the streamer is running.
    std::vector<WsAction> script = {
        WsAction::text(atmosphere_frame({test::accounts_envelope()})), WsAction::wait_for_push()};
    script.insert(script.end(), rest.begin(), rest.end());
    server.set_ws_scripts({script});
    auto shaken = ws::handshake(server.base_url(), "A=1", test::fast_timing());
    EXPECT_TRUE(shaken) << shaken.error().display();
    auto& streamer = streamers.emplace_back(
        std::make_unique<DxTradeStreamer>(std::move(shaken->socket), test::fast_timing()));
    auto receiver = streamer->start();
    EXPECT_TRUE(receiver) << receiver.error().display();
    server.release_script();
    return std::move(*receiver);
  }

  // The stream's last word says why it ended, then the queue closes behind the thread.
  static void expect_lost_then_closed(EventReceiver& rx) {
    auto last = next_event(rx);
    ASSERT_TRUE(last);
    const auto* link = std::get_if<event::Link>(&*last);
    ASSERT_NE(link, nullptr) << last->index();
    EXPECT_EQ(link->kind, event::Link::Kind::Lost);
    EXPECT_FALSE(link->reason.empty());
    auto closed = next_event(rx);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), RecvError::Disconnected);
  }

  // Polls `holds` until it does, for at most `kPatience`.
  static bool eventually(const std::function<bool()>& holds) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!holds()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // The next event that is not a Heartbeat; counts the Heartbeats skipped.
  static std::expected<BrokerEvent, RecvError> next_event(EventReceiver& rx,
                                                          int* heartbeats = nullptr) {
    for (;;) {
      auto event = rx.recv_for(kPatience);
      if (!event || !std::holds_alternative<event::Heartbeat>(*event)) return event;
      if (heartbeats) ++*heartbeats;
    }
  }
};

TEST_F(Streamer, DeliversEveryPushAsEventsInOrder) {
  // The tracking id gives no event, and the accounts frame was used up by the handshake, so the
  // quote must come first. The order has no side of its own; its quantity of -2 makes it a SELL.
  auto rx = start({WsAction::text(atmosphere_frame(
      {sim::tracking_id(9), test::quote_envelope("AAPL", 1.5, 1.6),
       test::metrics_envelope("PAPER-1", 99.0),
       sim::envelope("ORDERS", "PAPER-1",
                     nlohmann::json::parse(R"([{"orderId":7,"quantity":-2,"tif":"GTC"}])"))}))});
  auto quote = next_event(rx);
  ASSERT_TRUE(quote) << static_cast<int>(quote.error());
  auto* price = std::get_if<event::PriceUpdate>(&*quote);
  ASSERT_NE(price, nullptr) << quote->index();
  EXPECT_EQ(price->quote, (PriceQuote{"AAPL", 1.5, 1.6, std::nullopt, std::nullopt}));
  auto metrics = next_event(rx);
  ASSERT_TRUE(metrics);
  ASSERT_TRUE(std::holds_alternative<event::AccountMetrics>(*metrics));
  EXPECT_EQ(std::get<event::AccountMetrics>(*metrics).metrics.equity, 99.0);
  auto orders = next_event(rx);
  ASSERT_TRUE(orders);
  auto* batch = std::get_if<event::Orders>(&*orders);
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->account_id, "PAPER-1");
  ASSERT_EQ(batch->orders.size(), 1u);
  EXPECT_EQ(batch->orders[0].side, "SELL");
}

TEST_F(Streamer, ReadTimeOutsBecomeHeartbeatsWithoutLosingASplitFrame) {
  auto rx = start({WsAction::split_text(
      atmosphere_frame({test::quote_envelope("SPLIT", 3.25, 3.5)}), 700ms)});
  int heartbeats = 0;
  auto quote = next_event(rx, &heartbeats);
  ASSERT_TRUE(quote);
  ASSERT_TRUE(std::holds_alternative<event::PriceUpdate>(*quote));
  EXPECT_EQ(std::get<event::PriceUpdate>(*quote).quote.bid, 3.25);
  EXPECT_GE(heartbeats, 1);
  auto idle = rx.recv_for(kPatience);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(std::holds_alternative<event::Heartbeat>(*idle));
}

TEST_F(Streamer, DroppingTheReceiverClosesTheChannelWithoutACode) {
  {
    auto rx = start({});
    ASSERT_TRUE(rx.recv_for(kPatience));
  }
  EXPECT_TRUE(server.wait_until([&] { return !server.close_codes().empty(); }));
  EXPECT_EQ(server.close_codes(), std::vector<int>{1005});
}

TEST_F(Streamer, TheThreadEndsWhenTheServerEndsTheChannel) {
  const std::vector<WsAction> endings = {
      WsAction::close(), WsAction::hangup(),
      WsAction::cut_mid_frame(atmosphere_frame({test::quote_envelope("CUT", 1, 2)}))};
  // Each round replaces the server's script and opens a new connection. In the cut case the
  // half-sent quote must not show up, because the first event has to be the lost link.
  for (const auto& ending : endings) {
    auto rx = start({ending});
    expect_lost_then_closed(rx);
  }
}

TEST_F(Streamer, DestroyingTheStreamerEndsItsThreadAtOnce) {
  auto rx = start({});
  ASSERT_TRUE(rx.recv_for(kPatience));
  const auto started = std::chrono::steady_clock::now();
  streamers.clear();  // ends the read in progress, says goodbye and joins
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s * ztx::test::kTimeScale);
  expect_lost_then_closed(rx);
  // A close frame without a code, not an abnormal closure.
  EXPECT_TRUE(server.wait_until([&] { return !server.close_codes().empty(); }));
  EXPECT_EQ(server.close_codes(), std::vector<int>{1005});
}

// A server that stops reading never answers the goodbye; one that also floods pings gets the
// client's pongs piled up until what the client writes cannot go at all, the close frame
// included. Either way destroying the streamer returns once the close grace is up, and the
// socket is closed.
TEST_F(Streamer, DestroyingTheStreamerTakesAtMostTheCloseGraceWhenThePeerNeverAnswers) {
  server.deafen_websockets(true);
  struct Peer {
    const char* name;
    std::vector<WsAction> script;
    bool fills_the_window;
  };
  const Peer peers[] = {
      {"deaf", {}, false},
      {"deaf and flooding pings", {WsAction::ping_flood()}, true},
  };
  const auto grace = test::fast_timing().close_grace;
  const auto stuck = [&] {
    // Nothing the client has written reaches the server any more, and the client reads no more
    // pings: its reader waits on a pong it cannot write.
    const auto client = test::send_queue(server.port(), TcpEnd::Client);
    const auto served = test::send_queue(server.port(), TcpEnd::Server);
    return client && served && client->unsent > 0 && client->window == 0 && served->window == 0;
  };
  for (const Peer& peer : peers) {
    auto rx = start(peer.script);
    ASSERT_TRUE(rx.recv_for(kPatience)) << peer.name;
    if (peer.fills_the_window) {
      ASSERT_TRUE(eventually(stuck)) << peer.name;
    }
    const auto started = std::chrono::steady_clock::now();
    streamers.clear();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, grace) << peer.name << ": the client waited for an answer";
    EXPECT_LT(took, grace + 1s * ztx::test::kTimeScale) << peer.name;
    expect_lost_then_closed(rx);
    // A deaf server learns of the end only from a reset, which a write to a closed socket draws.
    server.push_text(atmosphere_frame({test::quote_envelope("LATE", 1, 2)}));
    EXPECT_TRUE(server.wait_until([&] { return server.open_websockets() == 0; }, kPatience))
        << peer.name << ": the client's socket is still open";
  }
}

TEST_F(Streamer, StartsOnlyOnce) {
  server.set_ws_scripts({{WsAction::text(atmosphere_frame({test::accounts_envelope()}))}});
  auto shaken = ws::handshake(server.base_url(), "A=1", test::fast_timing());
  ASSERT_TRUE(shaken);
  DxTradeStreamer streamer(std::move(shaken->socket), test::fast_timing());
  // The returned receiver is a temporary and is gone after this line, so the second start must be
  // refused even if the first thread is already ending.
  ASSERT_TRUE(streamer.start());
  auto again = streamer.start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Error::Kind::Io);
}

}  // namespace
}  // namespace ztx::dxtrade
