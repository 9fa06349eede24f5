// The symbols whose quotes are followed: active, form's, watchlist's and held, each once, the
// active first; a flat or nameless position follows nothing.
#include "followed_symbols.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ztx {
namespace {

// The key is set just when a code is given, so holding(std::nullopt, 2) makes a position with no
// name at all.
Position holding(std::optional<std::string> symbol, std::optional<double> quantity,
                 std::optional<std::string> code = std::nullopt) {
  Position p;
  p.symbol = std::move(symbol);
  p.quantity = quantity;
  if (code) p.position_key = PositionKey{std::nullopt, std::move(code)};
  return p;
}

TEST(FollowedSymbols, UnionOfActiveFormWatchedAndHeldEachOnce) {
  struct Case {
    const char* what;
    std::optional<std::string> active;
    std::optional<std::string> form;
    std::vector<std::string> watchlist;
    std::vector<Position> positions;
    std::vector<std::string> followed;
  };
  // The vectors are compared in order, so the expected list also fixes who comes first. A name
  // keeps its first place: with AAPL active, AAPL and MSFT watched and both held, the result is
  // AAPL, MSFT. A short of -3 counts as held, a quantity of 0 or an unknown one does not. An empty
  // optional and an empty string are different inputs, and neither adds a name.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}, {}, {}},
      {"held only", {}, {}, {}, {holding("AAPL", 10), holding("MSFT", -3)}, {"AAPL", "MSFT"}},
      {"active first, then form, list, held", "TSLA", "NVDA", {"AAPL", "EURUSD"},
       {holding("MSFT", 1)}, {"TSLA", "NVDA", "AAPL", "EURUSD", "MSFT"}},
      {"held and watched once", "AAPL", {}, {"AAPL", "MSFT"}, {holding("MSFT", 5), holding("AAPL", 1)},
       {"AAPL", "MSFT"}},
      {"a closed position is let go", {}, {}, {"AAPL"}, {holding("MSFT", 0)}, {"AAPL"}},
      {"unknown quantity is not held", {}, {}, {}, {holding("MSFT", std::nullopt)}, {}},
      {"by its code without a symbol", {}, {}, {}, {holding(std::nullopt, 2, "IBM")}, {"IBM"}},
      {"nameless position", {}, {}, {}, {holding(std::nullopt, 2)}, {}},
      {"empty names left out", "", "", {"", "AAPL"}, {}, {"AAPL"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(followed_symbols(c.active, c.form, c.watchlist, c.positions), c.followed) << c.what;
  }
}

}  // namespace
}  // namespace ztx
