/*
 * Checks the rules applied to an order before it is sent: the limit price taken from a quote, the
 * size of a half close, an offset given in ticks or as a price, the text of a quantity and the
 * guard on live accounts. The first three run a table of cases through one function each, with an
 * Instrument supplying the price or quantity grid. An empty expected value in a table means that
 * the function must return nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "account_guard.hpp"
#include "limit_price.hpp"

namespace ztx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

PriceQuote x_quote(std::optional<double> bid, std::optional<double> ask,
                 std::optional<double> last = std::nullopt) {
  return {.symbol = "X", .bid = bid, .ask = ask, .last = last};
}

TEST(LimitPrice, TradesAtTheNearSideOfTheQuotePlusTheOffsetOnTheGrid) {
  const Instrument cents{.symbol = "X", .precision = 2, .price_increment = 0.01};
  const Instrument quarters{.symbol = "X", .price_increment = 0.25};
  const Instrument five_decimals{.symbol = "X", .precision = 5};
  struct Case {
    const char* name;
    PriceQuote quote;
    const Instrument* instrument;
    OrderSide side;
    std::optional<double> offset;
    std::optional<double> expected;
  };
  // quarters has only an increment and five_decimals only a precision, so both sources of the grid
  // are covered. On the quarter grid, 5301.6 / 0.25 is 21206.4, so the price lands on step 21206,
  // which is 5301.5.
  const Case cases[] = {
      {"buy at the ask", x_quote(10.0, 10.5), &cents, OrderSide::Buy, {}, 10.5},
      {"sell at the bid", x_quote(10.0, 10.5), &cents, OrderSide::Sell, {}, 10.0},
      {"no ask: the last price", x_quote(10.0, {}, 10.2), &cents, OrderSide::Buy, {}, 10.2},
      {"no side, no last: nothing", x_quote({}, 10.5), &cents, OrderSide::Sell, {}, std::nullopt},
      {"offset added", x_quote(10.0, 10.5), &cents, OrderSide::Sell, 0.05, 10.05},
      {"snapped to the quarter grid", x_quote(5301.3, 5301.6), &quarters, OrderSide::Buy, {}, 5301.5},
      {"float residue gone", x_quote(10.5, 10.55), &cents, OrderSide::Buy, {}, 10.55},
      {"to the instrument's decimals", x_quote(1.084534, 1.08461), &five_decimals, OrderSide::Sell, {}, 1.08453},
      {"no instrument: 8 decimals", x_quote(1.123456789, 2.0), nullptr, OrderSide::Sell, {}, 1.12345679},
      {"NaN offset: nothing", x_quote(10.0, 10.5), &cents, OrderSide::Buy, kNaN, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto price = limit_price_from_quote(c.quote, c.instrument, c.side, c.offset);
    // The assertion ends the test on a mismatch, so both optionals hold a value wherever they are
    // dereferenced below.
    ASSERT_EQ(price.has_value(), c.expected.has_value()) << c.name;
    if (price) {
      EXPECT_DOUBLE_EQ(*price, *c.expected) << c.name;
    }
  }
}

TEST(CloseHalf, HalvesDownToTheQuantityStepTowardsFlatAndNeverReverses) {
  struct Case {
    std::optional<double> held;
    std::optional<double> step;  // the instrument's quantity increment; none: whole shares
    // Empty when no order is expected, as for a flat, missing or NaN holding; quantity is then not
    // looked at.
    std::optional<OrderSide> side;
    double quantity;
  };
  // Half of 101 is 50.5, cut down to 50; with a step of 0.1, half of 0.3 is 0.15 and becomes 0.1.
  // If the cut leaves zero, one step is closed instead, but no more than is held: 1 gives 1 and
  // 0.4 gives 0.4. A step of zero or NaN counts as whole shares.
  const Case cases[] = {
      {10.0, {}, OrderSide::Sell, 5.0},     {-10.0, {}, OrderSide::Buy, 5.0},
      {101.0, {}, OrderSide::Sell, 50.0},   {-7.0, {}, OrderSide::Buy, 3.0},
      {3.0, {}, OrderSide::Sell, 1.0},      {1.0, {}, OrderSide::Sell, 1.0},
      {-1.0, {}, OrderSide::Buy, 1.0},      {0.4, {}, OrderSide::Sell, 0.4},
      {1.01, 0.01, OrderSide::Sell, 0.5},   {0.3, 0.1, OrderSide::Sell, 0.1},
      {0.75, 0.5, OrderSide::Sell, 0.5},    {-2500.0, 1000.0, OrderSide::Buy, 1000.0},
      {101.0, 0.0, OrderSide::Sell, 50.0},  {101.0, kNaN, OrderSide::Sell, 50.0},
      {0.0, {}, {}, 0},                     {std::nullopt, {}, {}, 0},
      {kNaN, {}, {}, 0},
  };
  for (const Case& c : cases) {
    Instrument instrument;
    instrument.quantity_increment = c.step;
    const auto close = close_half_order(c.held, &instrument);
    ASSERT_EQ(close.has_value(), c.side.has_value()) << c.held.value_or(-999);
    if (!close) continue;
    EXPECT_EQ(close->side, *c.side) << *c.held;
    EXPECT_EQ(close->quantity, c.quantity) << *c.held << " step " << c.step.value_or(1);
  }
}

TEST(QuoteOffset, TicksFollowTheInstrumentAndAPriceKeepsItsMeaning) {
  struct Case {
    std::optional<double> increment;
    std::optional<std::int32_t> precision;
    // The two fields are a price and a tick count, so {{}, 5} is five ticks and {0.05, {}} is a
    // plain price.
    QuoteOffset offset;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {0.00001, {}, {{}, 5}, 0.00005},  // a currency pair: five ticks, not five cents
      {0.01, {}, {{}, 5}, 0.05},        // a stock
      {0.25, {}, {{}, -2}, -0.5},       // a future's quarter ticks, below the quote
      {{}, 5, {{}, 5}, 0.00005},        // no increment: one unit of the last decimal
      {{}, {}, {{}, 5}, 0.05},          // nothing known: a cent
      {0.0, {}, {{}, 1}, 0.01},         // an unusable increment is not a tick
      {0.00001, {}, {0.05, {}}, 0.05},  // a price offset means what it always meant
      {0.01, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    Instrument instrument;
    instrument.price_increment = c.increment;
    instrument.precision = c.precision;
    const auto price = c.offset.in_price(&instrument);
    ASSERT_EQ(price.has_value(), c.expected.has_value());
    if (price) {
      // Ticks times increment is not exact in binary, so a product such as 5 * 0.00001 is compared
      // with a small tolerance.
      EXPECT_NEAR(*price, *c.expected, 1e-12) << c.increment.value_or(-1);
    }
  }
}

TEST(QuantityText, SaysTheQuantityAsSent) {
  EXPECT_EQ(quantity_text(50), "50");
  EXPECT_EQ(quantity_text(50.5), "50.5");
  EXPECT_EQ(quantity_text(0.004), "0.004");
  EXPECT_EQ(quantity_text(-3), "-3");
}

TEST(AccountGuard, LiveAndUnknownAccountsNeedLiveTradingAllowed) {
  const Account paper{.id = "P", .paper_money = true};
  const Account live{.id = "L", .paper_money = false};
  // paper_money is left unset here, and the guard must treat that like live money.
  const Account unknown{.id = "U"};
  EXPECT_TRUE(guard_account(paper, false));
  EXPECT_TRUE(guard_account(live, true));
  for (const Account& account : {live, unknown}) {
    const auto guarded = guard_account(account, false);
    ASSERT_FALSE(guarded) << account.id;
    EXPECT_EQ(guarded.error().kind, Error::Kind::LiveAccount);
  }

  // The session guard looks at two accounts, the current one and an optional target, and refuses
  // if either fails. A target of P is still refused while the live L is current.
  AppState state;
  state.accounts = {paper, live};
  EXPECT_FALSE(guard_session_accounts(state, std::nullopt, false)) << "no current account";
  state.current_account = paper;
  EXPECT_TRUE(guard_session_accounts(state, std::nullopt, false));
  EXPECT_TRUE(guard_session_accounts(state, "P", false));
  EXPECT_FALSE(guard_session_accounts(state, "L", false)) << "a live target";
  EXPECT_FALSE(guard_session_accounts(state, "Z", false)) << "a target the login does not have";
  state.current_account = live;
  EXPECT_FALSE(guard_session_accounts(state, "P", false)) << "the channel shows a live account";
  EXPECT_TRUE(guard_session_accounts(state, "L", true));
}

}  // namespace
}  // namespace ztx
