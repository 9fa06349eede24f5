// How broker events fold into the application state: buffering before an account is current,
// account switches with the metrics cache, symbol filling, quote merging and instruments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "diag.hpp"
#include "state.hpp"

namespace ztx {
namespace {

using testing::HasSubstr;

Account account(std::string id) { return Account{.id = std::move(id)}; }

Position position(std::string uid, std::optional<std::string> instrument_id = std::nullopt) {
  Position p;
  p.uid = std::move(uid);
  // The key stays unset without an instrument id, so the position has nothing to look a symbol up
  // by.
  if (instrument_id) p.position_key = PositionKey{.instrument_id = instrument_id, .position_code = {}};
  return p;
}

Order order(std::string id) {
  Order o;
  o.order_id = std::move(id);
  return o;
}

AccountMetrics equity(double value) {
  AccountMetrics m;
  m.equity = value;
  return m;
}

// The current account is a record of its own, built apart from the list; nullopt makes an event
// that leaves no account current.
event::Accounts accounts_with_current(std::optional<std::string> current,
                                      std::vector<std::string> ids = {"A", "B"}) {
  event::Accounts e;
  for (auto& id : ids) e.accounts.push_back(account(id));
  if (current) e.current_account = account(*current);
  return e;
}

// Before any account is current, lists that name an account are held back. When A becomes current
// its lists are applied and everything held is dropped, B's included, so a later switch to B
// starts empty.
TEST(AppStateBuffering, ListsWaitForTheirAccountAndTheRestIsDiscarded) {
  AppState s;
  s.apply(event::Positions{"A", {position("a1"), position("a2")}});
  s.apply(event::Positions{"B", {position("b1")}});
  s.apply(event::Orders{"A", {order("first")}});
  // A second orders list for the same account replaces the held one instead of adding to it.
  s.apply(event::Orders{"A", {order("second")}});
  EXPECT_TRUE(s.positions.empty());

  s.apply(accounts_with_current("A"));
  ASSERT_EQ(s.positions.size(), 2u);
  ASSERT_EQ(s.orders.size(), 1u);
  EXPECT_EQ(s.orders[0].order_id, "second");
  EXPECT_TRUE(s.pending_positions.empty());
  EXPECT_TRUE(s.pending_orders.empty());

  s.apply(accounts_with_current("B"));
  EXPECT_TRUE(s.positions.empty()) << "B's early positions were discarded";
}

TEST(AppStateBuffering, EmptyAccountIdAppliesAtOnceAndOtherAccountsAreDropped) {
  AppState s;
  s.apply(event::Positions{"", {position("p")}});
  EXPECT_EQ(s.positions.size(), 1u);
  s.apply(accounts_with_current("A"));
  s.apply(event::Positions{"B", {position("b")}});
  // Empty for two reasons: making A current cleared p, and a list for B is dropped, not held,
  // while A is current.
  EXPECT_TRUE(s.positions.empty());
  s.apply(event::Positions{"A", {position("a")}});
  EXPECT_EQ(s.positions.size(), 1u);
  s.apply(event::Orders{"", {order("o")}});
  EXPECT_EQ(s.orders.size(), 1u);
}

TEST(AppStateMetrics, CachedPerAccountAndShownOnSwitch) {
  AppState s;
  s.apply(event::AccountMetrics{"X", equity(1)});  // no current account: applied and cached
  EXPECT_EQ(s.metrics, equity(1));
  EXPECT_EQ(s.metrics_cache.at("X"), equity(1));

  s.apply(accounts_with_current("A"));
  EXPECT_FALSE(s.metrics) << "A has no cached metrics";
  s.apply(event::AccountMetrics{"A", equity(10)});
  s.apply(event::Positions{"A", {position("a")}});
  // B is not current, so this goes to the cache alone and the shown 10 stays; the switch below
  // then shows 20 without a new report.
  s.apply(event::AccountMetrics{"B", equity(20)});
  EXPECT_EQ(s.metrics, equity(10));

  s.apply(event::AccountSwitched{"B"});
  EXPECT_EQ(s.current_account_id(), "B");
  EXPECT_EQ(s.metrics, equity(20));
  EXPECT_TRUE(s.positions.empty());
  EXPECT_TRUE(s.orders.empty());

  s.apply(event::AccountMetrics{"", equity(30)});
  EXPECT_EQ(s.metrics, equity(30));
  EXPECT_EQ(s.metrics_cache.count(""), 0u);
}

// Metrics replace, whereas quotes merge: a member missing from the new record is gone, so the
// open_pl of 1 must not survive beside an equity of 6.
TEST(AppStateMetrics, NewMetricsReplaceTheOldRecordWhole) {
  AppState s;
  AccountMetrics both = equity(5);
  both.open_pl = 1;
  s.apply(event::AccountMetrics{"", both});
  s.apply(event::AccountMetrics{"", equity(6)});
  EXPECT_FALSE(s.metrics->open_pl);
}

// A switch to the account already current still takes the metrics from the cache, and a missing
// entry clears what was shown. The lists stay because the account id has not changed.
TEST(AppStateSwitch, SameAccountWithoutCacheClearsMetricsButKeepsLists) {
  AppState s;
  s.apply(accounts_with_current("A"));
  s.apply(event::AccountMetrics{"", equity(1)});  // not cached: empty id
  s.apply(event::Positions{"A", {position("a")}});
  s.apply(event::Orders{"A", {order("o")}});
  s.apply(event::AccountSwitched{"A"});
  EXPECT_FALSE(s.metrics);
  EXPECT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.orders.size(), 1u);
}

// Z is not among the known accounts, so the switch is ignored as a whole; clearing the lists
// before looking the account up would lose A's positions.
TEST(AppStateSwitch, UnknownAccountChangesNothing) {
  AppState s;
  s.apply(accounts_with_current("A"));
  s.apply(event::Positions{"A", {position("a")}});
  s.apply(event::AccountSwitched{"Z"});
  EXPECT_EQ(s.current_account_id(), "A");
  EXPECT_EQ(s.positions.size(), 1u);
}

TEST(AppStateAccounts, SameCurrentIdKeepsDataButReplacesRecords) {
  AppState s;
  s.apply(accounts_with_current("A"));
  s.apply(event::AccountMetrics{"A", equity(1)});
  s.apply(event::Positions{"A", {position("a")}});
  s.apply(event::Orders{"A", {order("o")}});
  // One account instead of two and a currency added, so both the list and the current record can
  // be seen to be replaced while the data under the same id stays.
  auto again = accounts_with_current("A", {"A"});
  again.current_account->currency = "USD";
  s.apply(again);
  EXPECT_EQ(s.metrics, equity(1));
  EXPECT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.orders.size(), 1u);
  EXPECT_EQ(s.accounts.size(), 1u);
  EXPECT_EQ(s.current_account->currency, "USD");

  // Losing the current account counts as a change of account, so the positions go too.
  s.apply(accounts_with_current(std::nullopt));
  EXPECT_FALSE(s.current_account);
  EXPECT_TRUE(s.positions.empty());
}

// The symbol is looked up by instrument id as positions are taken in, so an instrument must be
// known before the positions that need it.
TEST(AppStateSymbols, PositionsTakeTheSymbolOfAKnownInstrument) {
  AppState s;
  Instrument known;
  known.id = "77";
  known.symbol = "AAPL";
  s.apply(event::Instruments{{known}});
  s.apply(event::Positions{"", {position("p", "77"), position("q", "88")}});
  EXPECT_EQ(s.positions[0].symbol, "AAPL");
  EXPECT_FALSE(s.positions[1].symbol);

  Instrument late;
  late.id = "88";
  late.symbol = "MSFT";
  s.apply(event::Instruments{{late}});
  EXPECT_FALSE(s.positions[1].symbol) << "instruments arriving later do not fill stored positions";

  // Buffered positions are filled too when their account becomes current.
  s.apply(accounts_with_current(std::nullopt));
  s.apply(event::Positions{"A", {position("r", "88")}});
  s.apply(accounts_with_current("A"));
  EXPECT_EQ(s.positions[0].symbol, "MSFT");
}

// Instruments are matched by symbol. a2 takes the place of a at index 0 and c goes to the end at
// index 2, so entries already listed keep their index.
TEST(AppStateInstruments, SameSymbolReplacedInPlaceNewOnesAppended) {
  AppState s;
  Instrument a, b, a2, c;
  a.symbol = "A";
  b.symbol = "B";
  a2.symbol = "A";
  a2.description = "new";
  c.symbol = "C";
  s.apply(event::Instruments{{a, b}});
  s.apply(event::Instruments{{a2, c}});
  ASSERT_EQ(s.instruments.size(), 3u);
  EXPECT_EQ(s.instruments[0].description, "new");
  EXPECT_EQ(s.instruments[2].symbol, "C");
}

// A member absent from an update leaves the stored one alone: the second update brings last and
// time, and the bid of 1.0 and ask of 2.0 remain.
TEST(AppStateQuotes, UpdatesMergeMemberByMember) {
  AppState s;
  s.apply(event::PriceUpdate{PriceQuote{"AAPL", 1.0, 2.0, std::nullopt, std::nullopt}});
  s.apply(event::PriceUpdate{PriceQuote{"AAPL", std::nullopt, std::nullopt, 1.5, 99}});
  const auto& q = s.quotes.at("AAPL");
  EXPECT_EQ(q.bid, 1.0);
  EXPECT_EQ(q.ask, 2.0);
  EXPECT_EQ(q.last, 1.5);
  EXPECT_EQ(q.time, 99);
  EXPECT_EQ(q.symbol, "AAPL");
}

TEST(AppStateMisc, HeartbeatAndShortLocate) {
  AppState s;
  s.apply(accounts_with_current("A"));
  s.apply(event::Positions{"A", {position("a")}});
  const auto before_positions = s.positions;
  s.apply(event::Heartbeat{});
  EXPECT_EQ(s.positions, before_positions);
  s.apply(event::ShortLocateDestinations{{"X", "Y"}});
  EXPECT_EQ(s.short_locate_destinations, (std::vector<std::string>{"X", "Y"}));
  EXPECT_TRUE(s.is_current_account(""));
  EXPECT_TRUE(s.is_current_account("A"));
  EXPECT_FALSE(s.is_current_account("B"));
}

// The diagnostic switch is read once per process, so these run in a fresh child process.
class AppStateDiagnostics : public testing::Test {
 protected:
  // The threadsafe style runs the test binary anew for the child, so the variable can be set
  // before the switch is first read. A plain fork would inherit whatever value an earlier test had
  // already caused to be read.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Being set is what counts, not the content. The child's exit code reports the switch, and its
// stderr must contain each expected line; their order is not checked.
TEST_F(AppStateDiagnostics, EmptyValueTurnsLinesOn) {
  EXPECT_EXIT(
      {
        setenv("ZTX_DEBUG", "", 1);
        AppState s;
        s.apply(event::Positions{"A", {position("a1"), position("a2")}});
        s.apply(accounts_with_current("A"));
        s.apply(event::AccountMetrics{"A", equity(100)});
        s.apply(event::PriceUpdate{PriceQuote{"AAPL", 1.5, std::nullopt, std::nullopt, std::nullopt}});
        s.apply(event::AccountSwitched{"Q"});
        s.apply(event::ShortLocateDestinations{{"X"}});
        std::exit(debug_enabled() ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      testing::AllOf(
          HasSubstr("[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=2\n"),
          HasSubstr("[state] Account changed — metrics_cached=false\n"),
          HasSubstr("[state] Applying 2 buffered positions for account A\n"),
          HasSubstr("[state] ACCOUNT_METRICS accountId=\"A\" current=Some(\"A\") matches=true\n"),
          HasSubstr("[state] Metrics values: equity=Some(100.0) bp=None openPl=None dayRpl=None\n"),
          HasSubstr("[state] PRICE_UPDATE symbol=AAPL bid=Some(1.5) ask=None last=None\n"),
          HasSubstr("[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=Q\n"),
          HasSubstr("[state] ACCOUNT_SWITCHED: account Q not found in accounts list\n"),
          HasSubstr("[state] SHORT_LOCATE_DESTINATIONS: [\"X\"]\n")));
}

// The variable is removed inside the child because the test run's own environment may have it set.
// Here exit code 0 means that the switch is off.
TEST_F(AppStateDiagnostics, UnsetMeansSilent) {
  EXPECT_EXIT(
      {
        unsetenv("ZTX_DEBUG");
        AppState s;
        s.apply(accounts_with_current("A"));
        std::exit(debug_enabled() ? 1 : 0);
      },
      testing::ExitedWithCode(0), testing::Not(HasSubstr("[state]")));
}

}  // namespace
}  // namespace ztx
