/*
 * Checks the gate that a command passes before it goes to the broker. refuse returns nothing when
 * the command may go, a text when the user should be told why not, and an empty text when it is
 * dropped without a word. The fixture supplies state, rules and a gate that remembers recent
 * presses, so the order of calls within a test matters. Time comes in through the context, which
 * lets the tests step through the repeat window without sleeping.
 */
#include "order_gate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ztx {
namespace {

using namespace std::chrono_literals;

// The default price equals the mid of the fixture's quote, (187.40 + 187.50) / 2, so the price
// deviation check passes unless a test gives another price.
CommandAction buy(double quantity, double price = 187.45) {
  return command::PlaceOrder{OrderRequest{.symbol = "AAPL",
                                          .side = OrderSide::Buy,
                                          .kind = OrderKind::Limit,
                                          .quantity = quantity,
                                          .limit_price = price}};
}
const CommandAction kCancel = command::CancelOrder{"ACC1", "1001"};
const CommandAction kClose = command::ClosePosition{"pos-1", "AAPL"};
CommandAction switch_to(std::string id) { return command::SwitchAccount{std::move(id)}; }

class OrderGateTest : public ::testing::Test {
 protected:
  OrderGateTest() {
    // The third account leaves paper_money unset, which is a different case from false: the broker
    // has not said what it is.
    state.accounts = {Account{.id = "PAPER", .paper_money = true},
                      Account{.id = "LIVE", .paper_money = false},
                      Account{.id = "UNKNOWN"}};
    state.current_account = state.accounts[0];
    state.quotes["AAPL"] = PriceQuote{.symbol = "AAPL", .bid = 187.40, .ask = 187.50};
  }

  // A context in which nothing about the link stands in the way; tests vary the order in flight
  // and the time. It points at the fixture's state, so changes a test makes there are seen by the
  // gate.
  GateContext open(std::optional<std::string_view> in_flight = std::nullopt,
                   RepeatGuard::Clock::time_point at = RepeatGuard::Clock::time_point{} + 1h) {
    return {.connected = true, .orders_off = false, .state = &state,
            .order_in_flight = in_flight, .now = at};
  }

  AppState state;
  OrderRules rules;
  OrderGate gate;
};

TEST_F(OrderGateTest, TheConnectionComesFirst) {
  const GateContext stale{.connected = true, .orders_off = true, .state = &state};
  // Both reasons apply here, and the expected answer is the orders-off text, so that check has to
  // come before the one for the link.
  const GateContext reconnecting{.connected = false, .orders_off = true, .state = &state};
  const GateContext gone{.connected = false, .orders_off = false, .state = &state};
  for (const CommandAction& action : {buy(1), kCancel, kClose}) {
    EXPECT_EQ(gate.refuse(action, std::nullopt, stale, rules), std::string(kOrdersOff));
    EXPECT_EQ(gate.refuse(action, std::nullopt, reconnecting, rules), std::string(kOrdersOff));
    EXPECT_EQ(gate.refuse(action, std::nullopt, gone, rules), "Not connected");
  }
  // Switching accounts changes nothing at the broker's books: only a link is needed.
  EXPECT_EQ(gate.refuse(switch_to("PAPER"), std::nullopt, stale, rules), std::nullopt);
  EXPECT_EQ(gate.refuse(switch_to("PAPER"), std::nullopt, reconnecting, rules), "Not connected");
}

TEST_F(OrderGateTest, ARepeatedPressIsDroppedQuietlyOrRefusedAsItsKeyWants) {
  const auto t0 = RepeatGuard::Clock::time_point{} + 1h;
  const Press hotkey = hotkey_press("Shift+!");
  EXPECT_EQ(gate.refuse(buy(1), hotkey, open(std::nullopt, t0), rules), std::nullopt);
  // The empty string is still a refusal: the order is not sent. Code that tests the text for
  // emptiness instead of testing the optional would take it for a go-ahead.
  EXPECT_EQ(gate.refuse(buy(1), hotkey, open(std::nullopt, t0 + 100ms), rules), "")
      << "a held key's repeat says nothing";
  EXPECT_EQ(gate.refuse(buy(1), hotkey, open(std::nullopt, t0 + 500ms), rules), std::nullopt)
      << "past the window it is a new press";

  const OrderRequest order = std::get<command::PlaceOrder>(buy(2)).order;
  EXPECT_EQ(gate.refuse(buy(2), form_press(order), open(std::nullopt, t0), rules), std::nullopt);
  // A form press is identified by its order. Buying 2 again after 100 ms falls within the 300 ms
  // window and is refused aloud, while buying 3 at 150 ms is another press and passes.
  EXPECT_EQ(gate.refuse(buy(2), form_press(order), open(std::nullopt, t0 + 100ms), rules),
            "Not sent: the same order again within 300 ms (hotkey_repeat_ms)");
  const OrderRequest other = std::get<command::PlaceOrder>(buy(3)).order;
  EXPECT_EQ(gate.refuse(buy(3), form_press(other), open(std::nullopt, t0 + 150ms), rules),
            std::nullopt)
      << "another order is not held back by the previous one";

  rules.risk.hotkey_repeat_ms = 0;
  EXPECT_EQ(gate.refuse(kCancel, cancel_key_press(), open(std::nullopt, t0), rules), std::nullopt);
  // Same press, same instant: the closest repeat there can be, and it still passes.
  EXPECT_EQ(gate.refuse(kCancel, cancel_key_press(), open(std::nullopt, t0), rules), std::nullopt)
      << "a window of 0 finds no repeat";
}

TEST_F(OrderGateTest, APressRefusedWhileAnOrderIsInFlightStillCountsForTheRepeatGuard) {
  const auto t0 = RepeatGuard::Clock::time_point{} + 1h;
  const Press hotkey = hotkey_press("F1");
  // The gate has to note the press before it refuses for the order in flight. If it noted only
  // presses that pass, the held key's repeat 50 ms later would count as new and send an order the
  // user was just told was not sent.
  EXPECT_EQ(gate.refuse(buy(1), hotkey, open("Buying AAPL ×1 @ 187.50…", t0), rules),
            "Not sent: waiting for the broker's answer — Buying AAPL ×1 @ 187.50…");
  // The answer came meanwhile, but the key is still held: its repeat sends nothing.
  EXPECT_EQ(gate.refuse(buy(1), hotkey, open(std::nullopt, t0 + 50ms), rules), "");
  // One in flight holds back every order-placing command, not an account switch.
  for (const CommandAction& action : {buy(1), kCancel, kClose}) {
    EXPECT_NE(gate.refuse(action, std::nullopt, open("Cancelling 1001…"), rules), std::nullopt);
  }
  EXPECT_EQ(gate.refuse(switch_to("PAPER"), std::nullopt, open("Cancelling 1001…"), rules),
            std::nullopt);
}

TEST_F(OrderGateTest, OnlyAPositiveFiniteQuantityIsAnOrder) {
  rules.risk.hotkey_repeat_ms = 0;  // the same key again and again
  // NaN compares false with everything, so a check for quantity <= 0 alone would let it through,
  // and infinity is positive; both need the test for a finite number.
  for (double quantity : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()}) {
    // The message names the key when a press is given; without one it starts with "Order".
    EXPECT_EQ(gate.refuse(buy(quantity), hotkey_press("F2"), open(), rules),
              "Hotkey F2: quantity must be a positive number")
        << quantity;
    EXPECT_EQ(gate.refuse(buy(quantity), std::nullopt, open(), rules),
              "Order: quantity must be a positive number");
  }
  // Fractions of a unit are allowed; there is no minimum of 1.
  EXPECT_TRUE(valid_quantity(0.001));
}

TEST_F(OrderGateTest, TheTradersLimitsAreChecked) {
  // One over the limit of 1,000.
  EXPECT_EQ(gate.refuse(buy(1001), std::nullopt, open(), rules),
            "Refused: quantity 1001 is over max_order_quantity 1,000 ([risk] in the configuration)");
  // 250 - 187.45 = 62.55, and 62.55 / 187.45 is 33.4%. The quantity of 1 keeps the other limits
  // out of the way.
  EXPECT_EQ(gate.refuse(buy(1, 250.0), std::nullopt, open(), rules),
            "Refused: limit 250 is 33.4% from the quote's mid 187.45, over "
            "max_price_deviation_pct 5 ([risk] in the configuration)");
  rules.risk.max_order_quantity = 0;
  // A limit of 0 means no limit: 1001 units at 1.0, some 99% below the mid, would break both the
  // quantity and the price limit checked above.
  EXPECT_EQ(gate.refuse(buy(1001, 1.0), std::nullopt, open(), OrderRules{.risk = {
                                                                  .max_order_quantity = 0,
                                                                  .max_order_value = 0,
                                                                  .max_price_deviation_pct = 0}}),
            std::nullopt)
      << "every limit off";
}

TEST_F(OrderGateTest, ALiveAccountIsSwitchedToOnlyWhenLiveTradingIsAllowed) {
  struct Case {
    const char* account;
    bool allow_live;
    bool refused;
  };
  // Without allow_live the account must be known to be paper: one with the flag unset or one not
  // in the list is refused like a live one. With allow_live the list no longer matters, and even
  // an unlisted account passes.
  for (const Case& c : {Case{"PAPER", false, false}, Case{"LIVE", false, true},
                        Case{"UNKNOWN", false, true}, Case{"NOT-LISTED", false, true},
                        Case{"LIVE", true, false}, Case{"NOT-LISTED", true, false}}) {
    rules.allow_live = c.allow_live;
    const auto refusal = gate.refuse(switch_to(c.account), std::nullopt, open(), rules);
    if (c.refused) {
      EXPECT_EQ(refusal, live_account_refusal(c.account)) << c.account;
    } else {
      EXPECT_EQ(refusal, std::nullopt) << c.account << " allow_live=" << c.allow_live;
    }
  }
  EXPECT_EQ(live_account_refusal("U123"),
            "Blocked: U123 is a live account (enable allow_live to trade live)");
}

}  // namespace
}  // namespace ztx
