// Historical data: our requests against the bytes @stoqey/ib sends, our decoder and the test
// server's encoder against the server vectors (a day of bars, a pair's midpoints, an empty day,
// the two refusals of error 162), and one request through the client over loopback.
#include <chrono>
#include <functional>
#include <variant>

#include <gtest/gtest.h>

#include "tws/client.hpp"
#include "tws/requests.hpp"
#include "tws_server/server_messages.hpp"
#include "tws_server/tws_server.hpp"
#include "loopback.hpp"
#include "vectors.hpp"

namespace historical_data_test {

using namespace twstest;

// Used below under another error code, to show that this text alone does not make a pacing
// violation.
constexpr const char* kPacingText =
    "Historical Market Data Service error message:Historical data request pacing violation";

// The requests are compared byte for byte with captured ones, so a change to any field that is
// sent breaks the match.
tws::Contract aapl() {
  tws::Contract c = tws::stock_contract("AAPL");
  c.con_id = 265598;
  c.primary_exchange = "NASDAQ";
  return c;
}

// Filled in by hand because stock_contract builds stocks and this is a currency pair.
tws::Contract eur_usd() {
  tws::Contract c;
  c.con_id = 12087792;
  c.symbol = "EUR";
  c.sec_type = "CASH";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

// Serves as the expected decoding, the encoder's input and the server's history, so all three must
// agree. The static is built once and the reference stays valid for the whole run.
const tws::HistoricalData& day_of_aapl() {
  // Two one-minute bars: 1735828200 is 14:30:00 UTC on 2 January 2025, the next starts 60 seconds
  // later, and the range ends at 14:32 when the second closes.
  static const tws::HistoricalData day{
      9101, "20250102-14:30:00", "20250102-14:32:00",
      {{"1735828200", 187.45, 187.9, 187.3, 187.6, 12500.0, 187.61, 48},
       {"1735828260", 187.6, 187.65, 187.1, 187.2, 9800.0, 187.35, 37}}};
  return day;
}

TEST(HistoricalDataVectors, RequestsMatchTheCapturedBytes) {
  const tws::HistoryQuery trades{};
  // Differs from the default query in two fields, the source and the trading hours.
  const tws::HistoryQuery midpoints{.source = tws::BarSource::Midpoint, .regular_hours = false};
  EXPECT_EQ(to_hex(tws::frame_fields(tws::encode_req_historical_data(9101, aapl(), trades))),
            to_hex(load_vector("c2s_v193_reqHistoricalData-TRADES").bytes));
  EXPECT_EQ(to_hex(tws::frame_fields(tws::encode_req_historical_data(9102, eur_usd(), midpoints))),
            to_hex(load_vector("c2s_v193_reqHistoricalData-MIDPOINT").bytes));
}

// Each vector is checked both ways, so the decoder and the test server's encoder can't share a
// mistake that the captured bytes would show.
TEST(HistoricalDataVectors, AnswersDecodeToTheirValuesAndTheServerWritesTheSameBytes) {
  struct Case {
    const char* vector;
    tws::HistoricalData data;
  };
  // Midpoints come from no trades, so volume, average price and count are -1. The empty answer has
  // equal start and end times and no bars.
  const std::vector<Case> cases = {
      {"s2c_v193_historicalData", day_of_aapl()},
      {"s2c_v193_historicalData-fx",
       {9102, "20250102-14:30:00", "20250102-14:31:00",
        {{"1735828200", 1.08345, 1.08362, 1.08331, 1.08357, -1.0, -1.0, -1}}}},
      {"s2c_v193_historicalData-empty", {9101, "20250102-14:30:00", "20250102-14:30:00", {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(as<tws::HistoricalData>(decode_vector(c.vector)), c.data) << c.vector;
    EXPECT_EQ(to_hex(tws::frame_fields(simtws::historical_data(c.data))),
              to_hex(load_vector(c.vector).bytes))
        << c.vector;
  }
  // Both refusals carry code 162, so the pacing flag records which one the message text must
  // single out.
  struct Refusal {
    const char* vector;
    simtws::HistoryRefusal refusal;
    bool pacing;
  };
  for (const Refusal& r : {Refusal{"s2c_v193_error-history-162-pacing", simtws::HistoryRefusal::Pacing, true},
                           Refusal{"s2c_v193_error-history-162-nodata", simtws::HistoryRefusal::NoData, false}}) {
    const auto notice = as<tws::ErrorNotice>(decode_vector(r.vector));
    EXPECT_EQ(notice.id, 9101) << r.vector;
    EXPECT_EQ(notice.code, 162) << r.vector;
    EXPECT_EQ(tws::is_pacing_violation(notice), r.pacing) << r.vector;
    EXPECT_EQ(to_hex(tws::frame_fields(simtws::history_refusal(9101, r.refusal, "AAPL"))),
              to_hex(load_vector(r.vector).bytes))
        << r.vector;
  }
  // The right text under code 200 must not count: the code and the text are both needed.
  EXPECT_FALSE(tws::is_pacing_violation({.id = 9101, .code = 200, .message = kPacingText}));
}

TEST(HistoricalDataClient, BarsComeBackToTheirRequestAndAPacingRefusalAsItsNotice) {
  auto server = simtws::TwsServer::start();
  ASSERT_TRUE(server);
  auto& s = **server;
  s.set_history("AAPL", day_of_aapl());
  tws::ConnectOptions options;
  options.timeout = WAIT;
  // Drops the client's diagnostics to keep them out of the test output.
  options.diagnostics = [](std::string_view) {};
  auto client = tws::Client::connect(s.address(), 2001, options);
  ASSERT_TRUE(client) << client.error().message;

  auto day = (*client)->fetch_historical_data(aapl(), {}, WAIT);
  ASSERT_TRUE(day) << day.error().message;
  // The outer result says only that an answer came; the variant tells bars from a refusal.
  const auto* bars = std::get_if<tws::HistoricalData>(&*day);
  ASSERT_NE(bars, nullptr);
  // Compares the bars alone, leaving out the fixture's request id of 9101.
  EXPECT_EQ(bars->bars, day_of_aapl().bars);
  const auto sent = s.received(tws::out::REQ_HISTORICAL_DATA);
  ASSERT_EQ(sent.size(), 1u);
  // These are the default query's values, read by their position in the request the server
  // received.
  EXPECT_EQ(sent[0].fields[9], "SMART");
  EXPECT_EQ(sent[0].fields[16], "1 min");
  EXPECT_EQ(sent[0].fields[17], "1 D");

  s.refuse_history_pacing(true);
  auto refused = (*client)->fetch_historical_data(aapl(), {}, WAIT);
  // A refusal is still an answer, so the result holds a value and the notice is inside it.
  ASSERT_TRUE(refused) << refused.error().message;
  const auto* notice = std::get_if<tws::ErrorNotice>(&*refused);
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(tws::is_pacing_violation(*notice));
}

}  // namespace historical_data_test
