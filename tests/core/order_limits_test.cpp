/*
 * Runs refuse_order over a table of orders, quotes and limits and compares the exact refusal text,
 * or its absence, with the expected one. Three small builders make the orders and quotes for one
 * symbol, so a row shows only what matters to it. Rows that break two limits pin down the order of
 * the checks: 5000 shares at 187.45 also exceed the value limit, yet the quantity is what gets
 * named. Zero switches a limit off, and a missing quote skips the price check and the valuing of a
 * market order.
 */
#include "order_limits.hpp"

#include <gtest/gtest.h>

namespace ztx {
namespace {

OrderRequest limit(OrderSide side, double quantity, double price,
                   OrderPurpose purpose = OrderPurpose::Open) {
  return {.symbol = "AAPL",
          .side = side,
          .kind = OrderKind::Limit,
          .quantity = quantity,
          .limit_price = price,
          .purpose = purpose};
}

OrderRequest market(OrderSide side, double quantity) {
  // No limit price is set, so the value can only come from the quote: 600 at the ask of 187.50
  // gives 112,500.
  return {.symbol = "AAPL", .side = side, .kind = OrderKind::Market, .quantity = quantity};
}

PriceQuote quote(std::optional<double> bid, std::optional<double> ask,
                 std::optional<double> last = std::nullopt) {
  return {.symbol = "AAPL", .bid = bid, .ask = ask, .last = last};
}

TEST(OrderLimits, RefusesWhatIsOverALimitAndNamesIt) {
  // Default-constructed, so the expected texts depend on RiskConfig's own defaults of 1,000 for
  // quantity, 100,000 for value and 5 percent; changing a default means changing these rows.
  const RiskConfig defaults;
  RiskConfig all_off{.max_order_quantity = 0, .max_order_value = 0,
                     .max_price_deviation_pct = 0, .hotkey_repeat_ms = 0};
  // The mid is (187.40 + 187.50) / 2 = 187.45, the base of the deviations: a limit of 170 is 17.45
  // away, and 17.45 / 187.45 gives the 9.3% in the text.
  const auto q = quote(187.40, 187.50);
  struct Case {
    const char* name;
    OrderRequest order;
    std::optional<PriceQuote> quote;
    RiskConfig limits;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"within every limit", limit(OrderSide::Buy, 100, 187.45), q, defaults, std::nullopt},
      {"quantity over", limit(OrderSide::Buy, 5000, 187.45), q, defaults,
       "Refused: quantity 5000 is over max_order_quantity 1,000 ([risk] in the configuration)"},
      {"a sell counts its size, not its sign", limit(OrderSide::Sell, -1001, 187.45), q, defaults,
       "Refused: quantity 1001 is over max_order_quantity 1,000 ([risk] in the configuration)"},
      {"quantity at the limit", limit(OrderSide::Buy, 500, 187.45), q, defaults, std::nullopt},
      {"value over", limit(OrderSide::Buy, 2000, 187.45), q,
       RiskConfig{.max_order_quantity = 0},
       "Refused: 2000 × 187.45 = 374,900.00 is over max_order_value 100,000 ([risk] in the "
       "configuration)"},
      {"market order valued at the ask", market(OrderSide::Buy, 600), q, defaults,
       "Refused: 600 × 187.5 = 112,500.00 is over max_order_value 100,000 ([risk] in the "
       "configuration)"},
      {"market order without a quote is not valued", market(OrderSide::Buy, 600), std::nullopt,
       defaults, std::nullopt},
      {"limit 10× off the mid", limit(OrderSide::Buy, 1, 1874.5), q, defaults,
       "Refused: limit 1874.5 is 900.0% from the quote's mid 187.45, over "
       "max_price_deviation_pct 5 ([risk] in the configuration)"},
      {"sell far below the mid", limit(OrderSide::Sell, 1, 170), q, defaults,
       "Refused: limit 170 is 9.3% from the quote's mid 187.45, over max_price_deviation_pct 5 "
       "([risk] in the configuration)"},
      {"mid from last when one side is missing", limit(OrderSide::Buy, 1, 110),
       quote(std::nullopt, 101, 100), defaults,
       "Refused: limit 110 is 10.0% from the quote's mid 100, over max_price_deviation_pct 5 "
       "([risk] in the configuration)"},
      {"no quote, no price check", limit(OrderSide::Buy, 1, 1874.5), std::nullopt, defaults,
       std::nullopt},
      {"every check off", limit(OrderSide::Buy, 1e9, 1874.5), q, all_off, std::nullopt},
      {"closing skips quantity and value", limit(OrderSide::Sell, 5000, 187.4, OrderPurpose::Close),
       q, defaults, std::nullopt},
      {"closing keeps the price check", limit(OrderSide::Sell, 5000, 150, OrderPurpose::Close), q,
       defaults,
       "Refused: limit 150 is 20.0% from the quote's mid 187.45, over max_price_deviation_pct 5 "
       "([risk] in the configuration)"},
      {"five-decimal FX price within 5%", limit(OrderSide::Buy, 1000, 1.08453),
       quote(1.08450, 1.08456), defaults, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both sides are optionals, so a row with nullopt passes only when nothing is refused, and a
    // wrong wording fails as surely as a wrong decision.
    EXPECT_EQ(refuse_order(c.order, c.quote, c.limits), c.refusal) << c.name;
  }
}

}  // namespace
}  // namespace ztx
