// `ztx-tui journal days|orders|summary` on a journal the order logger wrote: one line per order,
// the trading day's boundaries in New York, the filters, the realized P&L by the orders table's
// rule, and each format read back (CSV by RFC 4180, JSON line by line).
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "journal/book/book_cli.hpp"
#include "journal/book/book_fixture.hpp"

namespace ztx::book_test {
namespace {

using journal_test::TempDir;

// Checks what the journal command prints for one fixture journal: its rows, filters, totals and
// formats. The file is written once for the suite and the tests only query it, so they can run in
// any order. Most go through csv(), which adds the format and the path, expects a quiet success
// and returns parsed rows with the header at index 0; column() then picks values by header name.
// The JSON, quoting and table tests call journal() themselves because they need the raw text.
class Book : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // The path comes from dir_, so the directory has to be made first.
    file_ = new std::filesystem::path(write_fixture(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete file_;
    delete dir_;
  }

  // The command's CSV, header first.
  static std::vector<CsvRow> csv(std::vector<std::string> args) {
    // Appended at the end, so the command's name stays the first argument.
    args.insert(args.end(), {"--format", "csv", "--journal", file_->string()});
    const CliRun run = journal(dir_->path(), args);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns rows.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return parse_csv(run.out);
  }

  // One column of every line after the header, by the header's name.
  static std::vector<std::string> column(const std::vector<CsvRow>& rows, const std::string& name) {
    std::vector<std::string> out;
    if (rows.empty()) return out;
    // An unknown name gives the header's size as the index, and at() then throws on a row of that
    // width instead of reading past it.
    const auto at = std::ranges::find(rows[0], name) - rows[0].begin();
    for (std::size_t i = 1; i < rows.size(); ++i) out.push_back(rows[i].at(static_cast<std::size_t>(at)));
    return out;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::filesystem::path* file_ = nullptr;
};

TEST_F(Book, OrdersAreTheLastVersionOfEachOrderNewestFirst) {
  const auto rows = csv({"orders"});
  // One line more than the orders, for the header.
  ASSERT_EQ(rows.size(), kFixtureOrders + 1);
  EXPECT_EQ(rows[0], (CsvRow{"day", "time", "broker", "account", "order_id", "version", "symbol",
                             "side", "type", "status", "quantity", "filled", "limit_price",
                             "average_price", "tif", "realized_pnl"}));
  EXPECT_EQ(column(rows, "order_id"),
            (std::vector<std::string>{"1500001003", "1500001002", "1500001001", "1001", "x1", "r1",
                                      "s2", "s1", "c3", "c2", "c1", "o2", "o1"}));
  // Only the highest version is listed: 1500001001 and o2 stand at 3, o1 at 2.
  EXPECT_EQ(column(rows, "version"),
            (std::vector<std::string>{"1", "1", "3", "1", "1", "1", "1", "1", "1", "1", "1", "3", "2"}));
  // Sells positive on both brokers; the side says which way.
  EXPECT_EQ(column(rows, "quantity"),
            (std::vector<std::string>{"10", "50", "100", "2", "1", "7", "4", "4", "1", "3", "12", "5", "10"}));
  // The empty value is r1's: an order without a filled quantity prints nothing, which differs from
  // the 0 of an order that has filled none.
  EXPECT_EQ(column(rows, "filled"),
            (std::vector<std::string>{"0", "50", "100", "0", "1", "", "4", "4", "1", "3", "12", "5", "10"}));
  // The orders table's example: 220, -15, 0 and the short's 40; nothing for openings, a closing
  // never opened, IBKR orders (no position effect) or a rejection.
  EXPECT_EQ(column(rows, "realized_pnl"),
            (std::vector<std::string>{"", "", "", "", "", "", "40", "", "0", "-15", "220", "", ""}));
}

TEST_F(Book, AllVersionsListsEveryStoredRow) {
  const auto rows = csv({"orders", "--all-versions"});
  ASSERT_EQ(rows.size(), kFixtureRows + 1);
  const auto ids = column(rows, "order_id");
  // The three versions of o2 that the plain listing folds into one line.
  EXPECT_EQ(std::ranges::count(ids, "o2"), 3);
  EXPECT_EQ(std::ranges::count(ids, "1500001001"), 3);  // the repeated report is not a row
  // Profit is left empty on every line here, even for c1, which shows 220 in the plain listing.
  EXPECT_EQ(column(rows, "realized_pnl"), std::vector<std::string>(kFixtureRows, ""));
}

TEST_F(Book, DaysAndFiltersSelectTheOrdersOfTheirTradingDay) {
  struct Case {
    std::vector<std::string> args;
    // Expected newest first, the order in which the command lists them.
    std::vector<std::string> ids;
  };
  // The statuses come in lower and in upper case and both must find their orders. A day without
  // orders is still a success: csv() expects status 0, and only the header is left.
  const std::vector<Case> cases = {
      // 03:59:59.999Z on 2 May is still 1 May in New York; 04:00:00.000Z is 2 May.
      {{"--day", "2024-05-02"}, {"1500001003", "1500001002", "1500001001", "1001"}},
      {{"--day", "2024-05-01", "--symbol", "TSLA"}, {"s2", "s1"}},
      {{"--from", "2024-05-01", "--to", "2024-05-01", "--status", "rejected"}, {"r1"}},
      {{"--from", "2024-05-02", "--account", kIbAccount}, {"1500001003", "1500001002", "1500001001"}},
      {{"--to", "2024-05-01", "--symbol", "MSFT"}, {"x1"}},
      {{"--day", "2024-04-30"}, {}},
      {{"--symbol", kOddSymbol}, {"1001"}},
      {{"--status", "WORKING"}, {"1001"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"orders"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(column(csv(args), "order_id"), c.ids) << ::testing::PrintToString(c.args);
  }
  // The day column is New York's date of each order's time.
  const auto rows = csv({"orders", "--symbol", "MSFT"});
  // The two columns differ on purpose: time stays in UTC as reported, while day is the New York
  // date, four hours behind in May, so 23:59:59.999 on the 1st.
  EXPECT_EQ(column(rows, "day"), std::vector<std::string>{"2024-05-01"});
  EXPECT_EQ(column(rows, "time"), std::vector<std::string>{"2024-05-02T03:59:59.999Z"});
}

TEST_F(Book, DaysCountOrdersFillsRejectionsAndRealizedProfitNewestFirst) {
  const auto rows = csv({"days"});
  // The 4 and 9 orders add up to the 13 of the plain listing. The 245 of 1 May is 220 - 15 + 0 +
  // 40.
  EXPECT_EQ(rows, (std::vector<CsvRow>{{"date", "orders", "fills", "rejections", "realized_pnl"},
                                       {"2024-05-02", "4", "2", "1", "0"},
                                       {"2024-05-01", "9", "8", "1", "245"}}));
  // The account filter drops order 1001 from 2 May, so 4 becomes 3. 1 May has no order of this
  // account and gets no line at all, rather than a line of zeros.
  EXPECT_EQ(csv({"days", "--account", kIbAccount}),
            (std::vector<CsvRow>{{"date", "orders", "fills", "rejections", "realized_pnl"},
                                 {"2024-05-02", "3", "2", "1", "0"}}));
}

TEST_F(Book, SummaryByAccountAndSymbolWithAveragePrices) {
  const auto rows = csv({"summary", "--from", "2024-05-01", "--to", "2024-05-02"});
  // AAPL at ACC-A bought 10 + 5 = 15 and sold 12 + 3 + 1 = 16, with a profit of 220 - 15 + 0 =
  // 205. TSLA gained 4 x (200 - 190) = 40. The average is empty where nothing was traded on that
  // side. 1550 / 15 has no finite decimal form, so the expected text is formatted from the same
  // double.
  const std::vector<CsvRow> expected = {
      {"broker", "account", "symbol", "bought", "bought_avg", "sold", "sold_avg", "realized_pnl",
       "orders", "fills", "rejections"},
      {"dxtrade", "ACC-A", "AAPL", "15", fmt::format("{}", 1550.0 / 15), "16", "117.8125", "205", "6", "5", "1"},
      {"dxtrade", "ACC-A", "MSFT", "0", "", "1", "50", "0", "1", "1", "0"},
      {"dxtrade", "ACC-A", kOddSymbol, "0", "", "0", "", "0", "1", "0", "0"},
      {"dxtrade", "ACC-A", "TSLA", "4", "190", "4", "200", "40", "2", "2", "0"},
      {"ibkr", "DU1", "AAPL", "100", "187.4512", "50", "188", "0", "3", "2", "1"},
  };
  // The order of the lines is checked too: by broker, then account, then symbol.
  EXPECT_EQ(rows, expected);
  // On 2 May only the IBKR account has AAPL orders, so the header and one group remain.
  EXPECT_EQ(csv({"summary", "--day", "2024-05-02", "--symbol", "AAPL"}).size(), 2u);
}

TEST_F(Book, JsonLinesReadBackToTheStoredValues) {
  const CliRun run = journal(dir_->path(), {"orders", "--format", "json", "--journal", file_->string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::map<std::string, nlohmann::json> by_id;
  for (std::string line; std::getline(lines, line);) {
    // parse() throws on anything but one whole JSON value, so each line has to stand by itself.
    const auto object = nlohmann::json::parse(line);
    by_id[object.at("order_id").get<std::string>()] = object;
  }
  // The map is keyed by order id, so a repeated id would make it smaller than the fixture's count.
  ASSERT_EQ(by_id.size(), kFixtureOrders);
  // Compared exactly: the printed number has to read back to the same double.
  EXPECT_EQ(by_id["1500001001"]["average_price"].get<double>(), 187.4512);
  EXPECT_EQ(by_id["1001"]["limit_price"].get<double>(), 1.08453);
  EXPECT_EQ(by_id["1001"]["symbol"], kOddSymbol);
  EXPECT_EQ(by_id["c2"]["realized_pnl"].get<double>(), -15.0);
  EXPECT_TRUE(by_id["r1"]["filled"].is_null());
  EXPECT_EQ(by_id["o2"]["version"], 3);
}

TEST_F(Book, CsvQuotesOnlyTheValuesThatNeedIt) {
  const CliRun run = journal(dir_->path(), {"orders", "--symbol", kOddSymbol, "--format", "csv",
                                         "--journal", file_->string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The symbol is ODD,"1". Its comma and quotes put the field in quotes with each inner quote
  // doubled, while BUY beside it stays bare.
  EXPECT_NE(run.out.find(",\"ODD,\"\"1\"\"\",BUY,"), std::string::npos) << run.out;
}

TEST_F(Book, TableAlignsColumnsAndShowsPricesAtTheirSymbolsDecimals) {
  const CliRun run = journal(dir_->path(), {"orders", "--day", "2024-05-02", "--account", kIbAccount,
                                         "--format", "table", "--journal", file_->string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<std::string> text;
  for (std::string line; std::getline(lines, line);) text.push_back(line);
  // The header and the account's three orders, newest first, so text[3] is the oldest.
  ASSERT_EQ(text.size(), 4u);
  // AAPL's finest price has four decimals: every AAPL price is shown with four.
  EXPECT_NE(text[3].find(" 187.4512 "), std::string::npos) << text[3];
  // A price of 188 is padded to the four decimals that 187.4512 needs.
  EXPECT_NE(text[2].find(" 188.0000 "), std::string::npos) << text[2];
  EXPECT_NE(text[1].find(" 189.0000"), std::string::npos) << text[1];
  // Right-aligned numbers end where their header ends.
  const auto header_end = text[0].find("limit_price") + std::string_view("limit_price").size();
  // Both prices are 8 characters long, so the 8 characters that end at the header's end must be
  // exactly the price.
  EXPECT_EQ(text[3].substr(header_end - 8, 8), "187.4512");
  EXPECT_EQ(text[2].substr(header_end - 8, 8), "188.0000");
  const CliRun days = journal(dir_->path(), {"days", "--format", "table", "--journal", file_->string()});
  // The whole text is compared, so widths and spacing count. Profit has two decimals in the table,
  // where the CSV prints 0 and 245.
  EXPECT_EQ(days.out,
            "date        orders  fills  rejections  realized_pnl\n"
            "2024-05-02       4      2           1          0.00\n"
            "2024-05-01       9      8           1        245.00\n");
}

}  // namespace
}  // namespace ztx::book_test
