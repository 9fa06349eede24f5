// An independent TWS API client (the npm package @stoqey/ib, run with node) against our test
// server: the server must answer it the way TWS does, and it must send the bytes our client
// sends. Skipped when node or the package is not installed (ZTX_TWS_PEER_MODULES names the
// node_modules folder; default ~/.cache/ztx-tws-peer/node_modules).
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tws/messages.hpp"
#include "tws/requests.hpp"
#include "tws_server/tws_server.hpp"

namespace {

// A variable that is set but empty counts as an answer and gives an empty path, as does a missing
// HOME; the test below skips on an empty path.
std::string modules_dir() {
  if (const char* dir = std::getenv("ZTX_TWS_PEER_MODULES")) return dir;
  const char* home = std::getenv("HOME");
  return home ? std::string(home) + "/.cache/ztx-tws-peer/node_modules" : std::string();
}

// The shell's own lookup exits with 0 when node is on the PATH, and its output is thrown away.
bool node_available() { return std::system("command -v node >/dev/null 2>&1") == 0; }

// Collects the child's standard output until it closes, then waits for it to exit. The exit status
// is not passed on, and a pipe that can't be opened gives an empty string, so the caller must
// judge success from the text.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

TEST(Peer, StoqeyClientAgreesWithOurServerAndOurEncoder) {
  std::string modules = modules_dir();
  // The empty path is ruled out before the package path is built from it, since otherwise the
  // lookup would start at the root directory.
  if (!node_available() || modules.empty() ||
      !std::filesystem::exists(modules + "/@stoqey/ib/package.json")) {
    GTEST_SKIP() << "node or @stoqey/ib not installed";
  }
  auto started = simtws::TwsServer::start({.accounts = {"DU1234567", "DU7654321"}});
  ASSERT_TRUE(started);
  // The first star unwraps the result and the second the owning pointer, so started must stay in
  // scope as long as server is used.
  auto& server = **started;
  tws::PositionRow pos;
  pos.account = "DU1234567";
  pos.contract.con_id = 76792991;
  pos.contract.symbol = "TSLA";
  pos.contract.sec_type = "STK";
  pos.position = -10.0;
  pos.avg_cost = 5;
  server.set_positions({pos});
  // No request exists yet, so the rows carry id 0; the peer's own id, 9001, is checked further
  // down on the end message.
  server.set_account_summary({{0, "DU1234567", "NetLiquidation", "100000.50", "USD"},
                              {0, "DU1234567", "AccountType", "INDIVIDUAL", ""}});
  tws::OpenOrder oo;
  oo.order.order_id = 1002;
  oo.order.client_id = 2001;
  // Larger than 32 bits can hold, so the check on permId below also covers the 64-bit path through
  // server and peer.
  oo.order.perm_id = 9000000001;
  oo.order.account = "DU1234567";
  oo.order.action = "SELL";
  oo.order.total_quantity = 2.5;
  oo.order.order_type = "LMT";
  oo.order.lmt_price = 187.45;
  oo.order.tif = "GTC";
  oo.contract.symbol = "AAPL";
  oo.contract.sec_type = "STK";
  oo.state.status = "Submitted";
  tws::OrderStatus st;
  st.order_id = 1002;
  st.status = "Submitted";
  st.filled = 0.0;
  st.remaining = 2.5;
  server.set_open_orders({{oo, st}});
  server.set_pnl_on_request(tws::PnL{0, -25.5, 120.75, std::nullopt});
  tws::ContractDetails details;
  details.contract.con_id = 265598;
  details.contract.symbol = "AAPL";
  details.long_name = "APPLE INC";
  details.min_tick = 0.01;
  details.trading_hours = "20250102:0400-20250102:2000";
  server.set_contract_details("AAPL", {details});

  // The timeout ends a hung peer after 20 seconds, and standard error is dropped so that the
  // output holds nothing but the peer's JSON. TWS_PEER_DIR must be a string literal, as it is
  // joined to its neighbours at compile time.
  std::string output = run("NODE_PATH='" + modules + "' timeout 20 node '" TWS_PEER_DIR
                           "/peer.js' " + std::to_string(server.port()) + " 2>/dev/null");
  // With exceptions turned off, bad or empty output becomes a discarded value, which the next line
  // reports together with the raw text.
  auto out = nlohmann::json::parse(output, nullptr, false);
  ASSERT_FALSE(out.is_discarded()) << output;
  ASSERT_FALSE(out.contains("timedOut")) << output;

  EXPECT_EQ(server.handshake_text(), "v100..193");
  EXPECT_EQ(out["accounts"], "DU1234567,DU7654321");
  // Nothing above sets this number; the server hands it out, and the order the peer places is
  // compared under the same id below.
  EXPECT_EQ(out["nextValidId"], 1001);
  ASSERT_EQ(out["positions"].size(), 1u);
  EXPECT_EQ(out["positions"][0]["symbol"], "TSLA");
  EXPECT_EQ(out["positions"][0]["pos"], -10);
  EXPECT_EQ(out["positions"][0]["avgCost"], 5);
  ASSERT_EQ(out["summary"].size(), 2u);
  // The trailing zero shows that the amount travels as text and is never turned into a number.
  EXPECT_EQ(out["summary"][0]["value"], "100000.50");
  EXPECT_EQ(out["summaryEnd"], 9001);
  // The peer also places an order, so more than the one set above may arrive; the first must be
  // 1002.
  ASSERT_GE(out["openOrders"].size(), 1u);
  EXPECT_EQ(out["openOrders"][0]["orderId"], 1002);
  EXPECT_EQ(out["openOrders"][0]["qty"], 2.5);
  EXPECT_EQ(out["openOrders"][0]["lmt"], 187.45);
  EXPECT_EQ(out["openOrders"][0]["permId"], 9000000001);
  EXPECT_EQ(out["openOrders"][0]["status"], "Submitted");
  ASSERT_GE(out["statuses"].size(), 1u);
  EXPECT_EQ(out["statuses"][0]["remaining"], 2.5);
  EXPECT_EQ(out["pnl"]["daily"], -25.5);
  EXPECT_EQ(out["pnl"]["unrealized"], 120.75);
  ASSERT_EQ(out["details"].size(), 1u);
  EXPECT_EQ(out["details"][0]["longName"], "APPLE INC");
  EXPECT_EQ(out["detailsEnd"], 9004);

  // What the peer sent matches what our encoders write for the same requests: same layout,
  // and every value the peer filled in equal to ours (it leaves IB's defaults empty).
  auto agrees = [](const tws::Fields& peer, const tws::Fields& ours) {
    // Equal sizes make the indexing below valid. The test is one-sided: an empty peer field passes
    // against our "0", but a peer "0" against our empty field fails.
    if (peer.size() != ours.size()) return false;
    for (std::size_t i = 0; i < peer.size(); ++i) {
      if (!peer[i].empty() && peer[i] != ours[i]) return false;
    }
    return true;
  };
  // The peer has exited by now, but the server may not have handled its last message yet; without
  // the wait, index 0 below could be missing.
  ASSERT_TRUE(server.wait_for(tws::out::PLACE_ORDER, 1, std::chrono::seconds(5)));
  tws::Order order;
  order.action = "SELL";
  order.total_quantity = 2.5;
  order.order_type = "LMT";
  order.lmt_price = 187.45;
  order.tif = "GTC";
  order.account = "DU1234567";
  auto ours = tws::encode_place_order(1001, tws::stock_contract("AAPL"), order, 193);
  ASSERT_TRUE(ours);
  EXPECT_TRUE(agrees(server.received(tws::out::PLACE_ORDER)[0].fields, *ours));
  // These two requests leave no field to a default, so they are compared exactly.
  EXPECT_EQ(server.received(tws::out::REQ_POSITIONS)[0].fields, tws::encode_req_positions());
  EXPECT_EQ(server.received(tws::out::REQ_PNL)[0].fields,
            tws::encode_req_pnl(9002, "DU1234567", ""));
  EXPECT_TRUE(agrees(server.received(tws::out::REQ_CONTRACT_DETAILS)[0].fields,
                     tws::encode_req_contract_details(9004, tws::stock_contract("AAPL"))));
}

}  // namespace
