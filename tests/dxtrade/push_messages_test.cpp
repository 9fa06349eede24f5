// Envelopes into messages and events: every message type, failed bodies, order and account
// normalisation, keys given twice, and `value_to_string`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/push/internals.hpp"
#include "push_test_support.hpp"

namespace ztx::dxtrade {
namespace {

using testing_support::summary;

DxTradeMessage message_of(std::string_view json) {
  auto envelope = detail::decode_envelope(json);
  EXPECT_TRUE(envelope) << json << ": " << (envelope ? "" : envelope.error().message);
  if (!envelope) return {DxTradeMessage::Unhandled{"<no envelope>", nullptr}};
  return std::move(*envelope).into_message();
}

std::vector<event::BrokerEvent> events_of(std::string_view json) {
  return message_of(json).into_broker_events();
}

template <class E>
const E& only_event(const std::vector<event::BrokerEvent>& events) {
  EXPECT_EQ(events.size(), 1u);
  static const E empty{};
  if (events.size() != 1 || !std::holds_alternative<E>(events[0])) {
    ADD_FAILURE() << "not the expected event";
    return empty;
  }
  return std::get<E>(events[0]);
}

TEST(DxTradeMessages, EachTypeDecodesOrBecomesUnhandled) {
  struct Case {
    const char* json;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":1},"availableAccounts":[{"id":1},{"id":"B"}]}})",
       "Accounts[2]"},
      {R"({"type":"ACCOUNTS","body":{}})", "Accounts[0]"},
      {R"({"type":"ACCOUNTS","body":{"availableAccounts":null}})", "Unhandled(ACCOUNTS)"},
      {R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"accountCode":"X"}]}})", "Unhandled(ACCOUNTS)"},
      {R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"A","paperMoney":"yes"}}})", "Unhandled(ACCOUNTS)"},
      {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})", "AccountSwitched(B)"},
      {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":5}})", "AccountSwitched()"},
      {R"({"type":"ACCOUNT_SWITCHED","body":"B"})", "AccountSwitched()"},
      {R"({"type":"ACCOUNT_METRICS","accountId":"A","body":{"allMetrics":{"equity":5}}})", "AccountMetrics(A)"},
      {R"({"type":"ACCOUNT_METRICS","accountId":"A","body":{"allMetrics":null}})", "Unhandled(ACCOUNT_METRICS)"},
      {R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":{"equity":"5"}}})", "Unhandled(ACCOUNT_METRICS)"},
      {R"({"type":"ACCOUNT_METRICS","body":[]})", "Unhandled(ACCOUNT_METRICS)"},
      {R"({"type":"ORDERS","accountId":"A","body":[{"orderId":1},{"orderId":"2"}]})", "Orders(A)[2]"},
      {R"({"type":"ORDERS","body":{"orderId":1}})", "Unhandled(ORDERS)"},
      {R"({"type":"ORDERS","body":[{"version":1.5}]})", "Unhandled(ORDERS)"},
      {R"({"type":"POSITIONS","accountId":3,"body":[{"quantity":2}]})", "Positions(3)[1]"},
      {R"({"type":"POSITIONS","body":[{"quantity":"2"}]})", "Unhandled(POSITIONS)"},
      {R"({"type":"INSTRUMENTS","body":[{"symbol":"AAPL"},{"symbol":"MSFT"}]})", "Instruments[2]"},
      {R"({"type":"INSTRUMENTS","body":[{"additionalFields":{"a":1}}]})", "Unhandled(INSTRUMENTS)"},
      {R"({"type":"QUOTE","body":[{"symbol":"A","bid":1,"ask":2,"markPrice":3,"date":4},{"bid":9}]})",
       "Quote[A 1/2/3@4]"},
      {R"({"type":"QUOTE","body":[{"symbol":"A"},{"symbol":"B","bid":"x"}]})", "Unhandled(QUOTE)"},
      {R"({"type":"TRADE","body":[{"symbol":"A","last":5,"time":6,"volume":1,"quantity":2,"lastDirection":-1}]})",
       "Trade[A -/-/5@6]"},
      {R"({"type":"TRADE","body":[{"symbol":"A","volume":1.5}]})", "Unhandled(TRADE)"},
      {R"({"type":"SUMMARY","body":[{"symbol":"A","dayHigh":1,"openInterest":3}]})", "Summary[]"},
      {R"({"type":"SUMMARY","body":[{"symbol":"A","openInterest":"3"}]})", "Unhandled(SUMMARY)"},
      {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["X","Y"]}})",
       "ShortLocateDestinations[2]"},
      {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{}})", "ShortLocateDestinations[0]"},
      {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":null}})",
       "Unhandled(SHORT_LOCATE_DESTINATIONS)"},
      {R"({"type":"quote","body":[]})", "Unhandled(quote)"},
      {R"({"type":"SOMETHING_NEW","body":{"a":1}})", "Unhandled(SOMETHING_NEW)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary(message_of(c.json)), c.expected) << c.json;
  }
}

TEST(DxTradeMessages, UnhandledKeepsTypeAndBodyAndGivesNoEvents) {
  auto message = message_of(R"({"type":"QUOTE","body":[{"symbol":"B","bid":"x"}]})");
  ASSERT_TRUE(std::holds_alternative<DxTradeMessage::Unhandled>(message.value));
  const auto& unhandled = std::get<DxTradeMessage::Unhandled>(message.value);
  EXPECT_EQ(unhandled.type, "QUOTE");
  EXPECT_EQ(unhandled.body, Json::parse(R"([{"symbol":"B","bid":"x"}])"));
  EXPECT_TRUE(std::move(message).into_broker_events().empty());
}

TEST(DxTradeMessages, KeysGivenTwiceFailRecordsButNotRawValues) {
  EXPECT_EQ(summary(message_of(R"({"type":"ORDERS","body":[{"orderId":1,"orderId":2}]})")), "Unhandled(ORDERS)");
  EXPECT_EQ(summary(message_of(R"({"type":"ORDERS","body":[{"legs":[{"price":1,"price":2}]}]})")),
            "Unhandled(ORDERS)");
  EXPECT_EQ(summary(message_of(R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":1,"id":2}}})")),
            "Unhandled(ACCOUNTS)");
  EXPECT_EQ(summary(message_of(R"({"type":"POSITIONS","body":[{"positionKey":{"positionCode":"a","positionCode":"b"}}]})")),
            "Unhandled(POSITIONS)");

  auto raw = message_of(R"({"type":"ORDERS","body":[{"instruments":{"X":1,"X":2}}]})");
  ASSERT_EQ(summary(raw), "Orders()[1]");
  EXPECT_EQ(std::get<DxTradeMessage::Orders>(raw.value).orders[0].instruments, Json::parse(R"({"X":2})"));
  EXPECT_EQ(summary(message_of(R"({"type":"NEW","body":{"a":1,"a":2}})")), "Unhandled(NEW)");

  EXPECT_FALSE(detail::decode_envelope(R"({"type":"QUOTE","body":[],"body":[]})"));
  EXPECT_TRUE(detail::decode_envelope(R"({"type":"QUOTE","accountId":{"a":1,"a":2},"body":[]})"));
}

TEST(DxTradeOrders, NormalisedFromTheEnvelopeAndTheirOwnFields) {
  const auto events = events_of(R"({"type":"ORDERS","accountId":"ACC","body":[
      {"orderId":7,"quantity":-3,"tif":"GTC","createdTime":1700000000000,
       "lastFillTime":1700000100000,"modifiedTime":1700000200000,
       "instruments":{"MSFT":{},"AAPL":{},"aapl":{}}},
      {"orderId":8,"quantity":0,"modifiedTime":1700000200000},
      {"orderId":9,"account":"OWN","instrument":"IBM","side":"BUY","quantity":-1,"tif":"DAY",
       "timeInForce":"GTC","issueTime":"x","transactionTime":"y","createdTime":1,"lastFillTime":2,
       "instruments":{"AAPL":{}}},
      {"orderId":10,"instruments":{}}]})");
  const auto& e = only_event<event::Orders>(events);
  EXPECT_EQ(e.account_id, "ACC");
  ASSERT_EQ(e.orders.size(), 4u);

  const Order& first = e.orders[0];
  EXPECT_EQ(first.order_id, "7");
  EXPECT_EQ(first.account, "ACC");
  EXPECT_EQ(first.instrument, "AAPL");
  EXPECT_EQ(first.side, "SELL");
  EXPECT_EQ(first.time_in_force, "GTC");
  EXPECT_EQ(first.tif, "GTC");
  EXPECT_EQ(first.issue_time, epoch_ms_to_iso(1700000000000));
  EXPECT_EQ(first.transaction_time, epoch_ms_to_iso(1700000100000));

  const Order& second = e.orders[1];
  EXPECT_EQ(second.side, "BUY");
  EXPECT_EQ(second.time_in_force, std::nullopt);
  EXPECT_EQ(second.issue_time, std::nullopt);
  EXPECT_EQ(second.transaction_time, epoch_ms_to_iso(1700000200000));
  EXPECT_EQ(second.instrument, std::nullopt);

  const Order& kept = e.orders[2];
  EXPECT_EQ(kept.account, "OWN");
  EXPECT_EQ(kept.instrument, "IBM");
  EXPECT_EQ(kept.side, "BUY");
  EXPECT_EQ(kept.time_in_force, "GTC");
  EXPECT_EQ(kept.issue_time, "x");
  EXPECT_EQ(kept.transaction_time, "y");

  EXPECT_EQ(e.orders[3].instrument, std::nullopt);
  EXPECT_EQ(e.orders[3].side, std::nullopt);
}

TEST(DxTradeOrders, NoAccountTextLeavesTheAccountAbsent) {
  const auto events = events_of(R"({"type":"ORDERS","body":[{"orderId":1}]})");
  const auto& e = only_event<event::Orders>(events);
  EXPECT_EQ(e.account_id, "");
  EXPECT_EQ(e.orders.at(0).account, std::nullopt);
  const auto numeric = events_of(R"({"type":"ORDERS","accountId":42,"body":[{"orderId":1}]})");
  EXPECT_EQ(only_event<event::Orders>(numeric).orders.at(0).account, "42");
}

TEST(DxTradeEvents, EachMessageGivesItsEvents) {
  {
    const auto events = events_of(R"({"type":"ACCOUNTS","body":{
        "currentAccount":{"id":"C","accountCode":"cc"},
        "availableAccounts":[{"id":123,"accountCode":"X","paperMoney":true,"cashType":"MARGIN",
                              "tradeAssetTypes":["STOCK","OPTION"],"currency":"USD"},{"id":null}]}})");
    const auto& e = only_event<event::Accounts>(events);
    ASSERT_EQ(e.accounts.size(), 2u);
    EXPECT_EQ(e.accounts[0], (Account{"123", "X", "MARGIN", std::vector<std::string>{"STOCK", "OPTION"}, "USD", true}));
    EXPECT_EQ(e.accounts[1], Account{});
    // Taken as sent, not looked up among the available accounts.
    EXPECT_EQ(e.current_account, (Account{.id = "C", .account_code = "cc"}));
  }
  EXPECT_EQ(only_event<event::Accounts>(events_of(R"({"type":"ACCOUNTS","body":{"availableAccounts":[]}})"))
                .current_account,
            std::nullopt);
  EXPECT_EQ(only_event<event::AccountSwitched>(events_of(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})"))
                .account_id,
            "B");
  {
    const auto events =
        events_of(R"({"type":"ACCOUNT_METRICS","accountId":"A","body":{"allMetrics":{"equity":5,"openPl":-1.5}}})");
    const auto& e = only_event<event::AccountMetrics>(events);
    EXPECT_EQ(e.account_id, "A");
    EXPECT_EQ(e.metrics.equity, 5.0);
    EXPECT_EQ(e.metrics.open_pl, -1.5);
  }
  {
    const auto events = events_of(R"({"type":"POSITIONS","accountId":"A","body":[{"uid":"u","quantity":2}]})");
    const auto& e = only_event<event::Positions>(events);
    EXPECT_EQ(e.account_id, "A");
    EXPECT_EQ(e.positions.at(0).uid, "u");
  }
  EXPECT_EQ(only_event<event::Instruments>(events_of(R"({"type":"INSTRUMENTS","body":[{"symbol":"S","id":9}]})"))
                .instruments.at(0)
                .id,
            "9");
  EXPECT_EQ(only_event<event::ShortLocateDestinations>(
                events_of(R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["X"]}})"))
                .destinations,
            std::vector<std::string>{"X"});
  {
    const auto events = events_of(
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":1},{"bid":2},{"symbol":"B","ask":3,"date":7}]})");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<event::PriceUpdate>(events[0]).quote, (PriceQuote{"A", 1.0, {}, {}, {}}));
    EXPECT_EQ(std::get<event::PriceUpdate>(events[1]).quote, (PriceQuote{"B", {}, 3.0, {}, 7}));
  }
  EXPECT_EQ(std::get<event::PriceUpdate>(
                events_of(R"({"type":"TRADE","body":[{"symbol":"T","last":4,"time":8}]})").at(0))
                .quote,
            (PriceQuote{"T", {}, {}, 4.0, 8}));
  EXPECT_TRUE(events_of(R"({"type":"SUMMARY","body":[{"symbol":"S","dayHigh":1}]})").empty());
  EXPECT_TRUE(events_of(R"({"type":"UNKNOWN","body":1})").empty());
}

TEST(DxTradeAccounts, NormalisedWithTheIdAsText) {
  DxTradeAccount account{.id = 123, .account_code = "C", .paper_money = false, .cash_type = "CASH",
                         .trade_asset_types = std::vector<std::string>{"FX"}, .currency = "EUR"};
  EXPECT_EQ(std::move(account).into_normalized(),
            (Account{"123", "C", "CASH", std::vector<std::string>{"FX"}, "EUR", false}));
  EXPECT_EQ(DxTradeAccount{.id = "A-1"}.into_normalized(), Account{.id = "A-1"});
}

TEST(ValueToString, NullStringsNumbersAndTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", ""},          {R"("abc")", "abc"},        {R"("")", ""},        {"123", "123"},
      {"-7", "-7"},          {"1.5", "1.5"},             {"101.0", "101.0"},   {"true", "true"},
      {"false", "false"},    {"[1, 2]", "[1,2]"},        {R"({"b": 1, "a": [true]})", R"({"a":[true],"b":1})"},
      {R"("a\"b")", "a\"b"}, {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(value_to_string(Json::parse(json)), text) << json;
  EXPECT_EQ((WsEnvelope{.type = "X", .account_id = 9}.account_text()), "9");
  EXPECT_EQ(WsEnvelope{.type = "X"}.account_text(), "");
}

TEST(DxTradeEnvelopes, ReadersErrorsAreKept) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"accountId":"A"})", "missing field `type`"},
      {R"({"type":5})", "invalid type: integer `5`, expected a string"},
      {R"([1])", "invalid type: sequence, expected struct WsEnvelope"},
      {R"({"type":"A","type":"B"})", "duplicate field `type`"},
  };
  for (const auto& [json, error] : cases) {
    auto envelope = detail::decode_envelope(json);
    ASSERT_FALSE(envelope) << json;
    EXPECT_EQ(envelope.error().message, error);
  }
  auto syntax = detail::decode_envelope(R"({"type":)");
  ASSERT_FALSE(syntax);
  EXPECT_THAT(syntax.error().message, testing::HasSubstr("parse error"));

  auto envelope = detail::decode_envelope(R"({"type":"T","extra":[1],"body":{"a":null}})");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->account_id, nullptr);
  EXPECT_EQ(envelope->body, Json::parse(R"({"a":null})"));
}

}  // namespace
}  // namespace ztx::dxtrade
