/*
 * Prints the order journal as days, orders or a summary from the command line. The constructor
 * ties the options to members, parsing the command line fills them, and only after that do
 * `chosen` and `run` mean anything. `run` checks the days, the range and the filters before it
 * opens the journal, so a bad argument costs no read. It then loads the orders of the time range,
 * settles their P&L, filters them and tallies them for the writer; --all-versions instead passes
 * rows straight from the reader to the writer. The parsing helpers return their value or a
 * finished error text, which `run` prints before returning 1.
 */
#include "journal_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <expected>

#include <fmt/format.h>

#include "book_reader.hpp"
#include "book_tally.hpp"
#include "home.hpp"
#include "trading_day.hpp"

namespace ztx {
namespace {

using namespace std::chrono;

constexpr const char* kDayHelp =
    "A trading day runs from midnight to midnight in New York (America/New_York), as the orders "
    "table's day does; an order is on the day of its last version's time (its transaction time, "
    "else its issue time, else when it was journalled).";

// Asks for the trading day of the present instant, not the machine's local date: at 03:00 UTC it
// is still the previous day in New York. An empty result is reported by the callers as missing
// time-zone data.
std::optional<year_month_day> today() {
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto day = trading_day_at(now);
  if (!day) return std::nullopt;
  return day->date;
}

// "YYYY-MM-DD", "today" or "yesterday" (trading days, New York's calendar).
std::expected<year_month_day, std::string> parse_day(std::string_view option, std::string_view text) {
  const auto bad = [&] {
    return std::unexpected(fmt::format(
        "Bad {} \"{}\": not a date (YYYY-MM-DD, today or yesterday)", option, text));
  };
  if (text == "today" || text == "yesterday") {
    auto day = today();
    if (!day) return std::unexpected(fmt::format("No time-zone data for {}", kTradingDayZone));
    // Going through sys_days lets the step carry over month and year ends: 2025-03-01 becomes
    // 2025-02-28.
    if (text == "yesterday") *day = year_month_day(sys_days(*day) - days(1));
    return *day;
  }
  // The length is tested first, so the indexing and the substr calls stay in range, and the digit
  // tests mean std::stoi below cannot fail. "2025-3-1" has 8 characters and is refused here.
  const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                      std::ranges::all_of(std::string_view(text).substr(0, 4), ::isdigit) &&
                      std::ranges::all_of(text.substr(5, 2), ::isdigit) &&
                      std::ranges::all_of(text.substr(8, 2), ::isdigit);
  if (!shaped) return bad();
  const auto number = [&](std::size_t at, std::size_t size) {
    return std::stoi(std::string(text.substr(at, size)));
  };
  const year_month_day date{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                            day(static_cast<unsigned>(number(8, 2)))};
  // The shape alone lets through dates that do not exist, such as 2025-02-30; this catches them.
  if (!date.ok()) return bad();
  return date;
}

// Turns a date into the day's bounds in time, or into the error text that `run` prints.
std::expected<TradingDay, std::string> day_of(year_month_day date) {
  if (auto day = trading_day(date)) return *day;
  return std::unexpected(fmt::format("No time-zone data for {}", kTradingDayZone));
}

// A filter's text: not empty, no control characters.
std::expected<std::string, std::string> filter_text(std::string_view option, const std::string& text) {
  // Bytes are compared as unsigned, so those of a multi-byte UTF-8 character, all 0x80 or above,
  // pass as ordinary text.
  const bool bad = text.empty() || std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  if (bad) return std::unexpected(fmt::format("Bad {} \"{}\": empty or with control characters", option, text));
  return text;
}

// A status as the journal writes it: letters and underscores, upper case (given in any case).
std::expected<std::string, std::string> status_text(const std::string& text) {
  // "partially_filled" becomes "PARTIALLY_FILLED", while a digit, space or hyphen ends in an
  // error. The characters are taken as unsigned char because isalpha and toupper are undefined for
  // negative values.
  std::string upper;
  for (const unsigned char c : text) {
    if (std::isalpha(c) == 0 && c != '_') {
      return std::unexpected(fmt::format(
          "Bad --status \"{}\": a status is letters and underscores, e.g. FILLED", text));
    }
    upper.push_back(static_cast<char>(std::toupper(c)));
  }
  if (upper.empty()) return std::unexpected(std::string("Bad --status \"\": empty"));
  return upper;
}

// A filter that is not set lets every order pass, and those that are set must all match exactly,
// case included. The time bounds are not looked at, since the reader has been given them already.
bool keeps(const book::Filter& filter, const book::Order& order) {
  return (!filter.account || order.account_id == *filter.account) &&
         (!filter.symbol || order.symbol == *filter.symbol) &&
         (!filter.status || order.status == *filter.status);
}

}  // namespace

// CLI11 keeps references to the members bound here and writes to them during parsing, so this
// object must stay in place until parsing is over.
JournalCommand::JournalCommand(CLI::App& cli) {
  journal_ = cli.add_subcommand(
      "journal",
      "Read the order journal back: days, orders, summary (read-only; ztx-tui may be running)");
  // Subcommands inherit this setting when they are added, so it has to come before them. It lets
  // `journal days --format csv` work although --format is declared on `journal`.
  journal_->fallthrough();
  // Exactly one subcommand has to be given; `run` depends on this when it works out which one it
  // was.
  journal_->require_subcommand(1);
  journal_->footer(kDayHelp);
  journal_->add_option("--journal", path_,
                       fmt::format("The journal to read (default {})",
                                   path_for_display(default_journal_path())))
      ->type_name("PATH");
  journal_->add_option("--format", format_,
                       "table (aligned, the default on a terminal), csv (RFC 4180, the default "
                       "otherwise) or json (one object a line)")
      ->check(CLI::IsMember({"table", "csv", "json"}, CLI::ignore_case))
      ->type_name("FORMAT");
  journal_->add_option("--busy-timeout", busy_timeout_ms_,
                       "How long to wait for a writer's lock, in ms (default 5000)")
      ->check(CLI::Range(0, 600000))
      ->type_name("MS");

  days_ = journal_->add_subcommand("days", "Each day with orders, newest first: orders, fills, "
                                           "rejections, realized P&L");
  orders_ = journal_->add_subcommand(
      "orders", "The last version of each order, newest first (--all-versions: every version)");
  summary_ = journal_->add_subcommand(
      "summary", "Per account and symbol: bought and sold with average prices, realized P&L, "
                 "orders, fills, rejections (default: today)");
  // The three subcommands write to the same members. That is enough, because only one of them can
  // be on a command line.
  for (CLI::App* sub : {days_, orders_, summary_}) {
    sub->footer(kDayHelp);
    auto* day = sub->add_option("--day", day_, "One trading day: YYYY-MM-DD, today or yesterday")
                    ->type_name("DAY");
    // Combining --day with --from or --to is refused at parsing, so `run` never has to decide
    // between them.
    sub->add_option("--from", from_, "First trading day (YYYY-MM-DD, today, yesterday)")
        ->type_name("DAY")
        ->excludes(day);
    sub->add_option("--to", to_, "Last trading day, included")->type_name("DAY")->excludes(day);
    sub->add_option("--account", account_, "Only this account")->type_name("ACCOUNT");
    sub->add_option("--symbol", symbol_, "Only this symbol")->type_name("SYMBOL");
    sub->add_option("--status", status_, "Only orders whose last version has this status")
        ->type_name("STATUS");
  }
  orders_->add_flag("--all-versions", all_versions_, "Every stored version of each order");
}

bool JournalCommand::chosen() const { return journal_->parsed(); }

// Each failure returns through `fail`, before writer.finish() is reached. The order of the checks
// decides which problem is reported when there are several.
int JournalCommand::run(std::ostream& out, std::ostream& err) const {
  const auto fail = [&](const std::string& line) {
    err << line << "\n";
    return 1;
  };
  // With one subcommand required, neither days nor orders leaves only the summary.
  const What what = days_->parsed() ? What::Days : orders_->parsed() ? What::Orders : What::Summary;

  book::Filter filter;
  std::optional<year_month_day> first, last;
  // Returns the error text, so an empty result means success. An option that was not given also
  // succeeds and leaves `into` as it was.
  const auto read_day = [&](std::string_view option, const std::optional<std::string>& text,
                            std::optional<year_month_day>& into) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    auto day = parse_day(option, *text);
    if (!day) return day.error();
    into = *day;
    return std::nullopt;
  };
  if (auto bad = read_day("--day", day_, first)) return fail(*bad);
  // One day is a range that starts and ends on the same date.
  if (day_) last = first;
  if (auto bad = read_day("--from", from_, first)) return fail(*bad);
  if (auto bad = read_day("--to", to_, last)) return fail(*bad);
  if (first && last && *first > *last) {
    return fail(fmt::format("Bad range: --from {} is after --to {}", book::date_text(*first),
                            book::date_text(*last)));
  }
  // Only the summary falls back to today; days and orders without a range cover the whole journal.
  // A single limit is enough to switch the fallback off and leaves the other side open.
  if (what == What::Summary && !first && !last) {
    first = last = today();
    if (!first) return fail(fmt::format("No time-zone data for {}", kTradingDayZone));
  }
  if (first) {
    auto day = day_of(*first);
    if (!day) return fail(day.error());
    filter.from_ms = day->start_ms;
  }
  // The upper bound is the end of the last day, not its start, so --from 2025-01-02 --to
  // 2025-01-03 covers both days.
  if (last) {
    auto day = day_of(*last);
    if (!day) return fail(day.error());
    filter.to_ms = day->end_ms;
  }
  if (account_) {
    auto text = filter_text("--account", *account_);
    if (!text) return fail(text.error());
    filter.account = *text;
  }
  if (symbol_) {
    auto text = filter_text("--symbol", *symbol_);
    if (!text) return fail(text.error());
    filter.symbol = *text;
  }
  if (status_) {
    auto text = status_text(*status_);
    if (!text) return fail(text.error());
    filter.status = *text;
  }

  const auto path = path_ ? std::filesystem::path(*path_) : default_journal_path();
  auto reader = book::BookReader::open(path, {.busy_timeout = milliseconds(busy_timeout_ms_)});
  if (!reader) return fail(reader.error());
  const book::Format format = !format_             ? (::isatty(STDOUT_FILENO) != 0 ? book::Format::Table
                                                                                    : book::Format::Csv)
                              : *format_ == "json" ? book::Format::Json
                              : *format_ == "csv"  ? book::Format::Csv
                                                   : book::Format::Table;
  const book::Lines lines = what == What::Days     ? book::Lines::Days
                            : what == What::Orders ? book::Lines::Orders
                                                   : book::Lines::Summary;
  book::BookWriter writer(lines, format, out);

  // Rows go to the writer as they are read, with the full filter given to the reader. No P&L is
  // settled on this path.
  if (what == What::Orders && all_versions_) {
    auto read = reader->for_each(filter, book::Versions::All, book::Ordering::NewestFirst,
                                 [&](const book::Order& order) { writer.add(order); });
    if (!read) return fail(read.error());
    writer.finish();
    return 0;
  }
  // The realized P&L reads every order of the day: the filters apply after it is settled.
  book::Filter by_time;
  // Only the time bounds are copied; account, symbol and status wait for `keeps`.
  by_time.from_ms = filter.from_ms;
  by_time.to_ms = filter.to_ms;
  auto orders = reader->orders(by_time, book::Versions::Last,
                               what == What::Orders ? book::Ordering::NewestFirst : book::Ordering::AsFound);
  if (!orders) return fail(orders.error());
  // Settling must come before the erase below: an order the user filtered out, say by status, can
  // still count towards the P&L of one that is shown.
  book::settle_realized_pnl(*orders);
  std::erase_if(*orders, [&](const book::Order& order) { return !keeps(filter, order); });
  // Days and summary rows are tallied from the orders left after filtering, so their counts and
  // sums cover only the chosen account, symbol and status.
  switch (what) {
    case What::Days:
      for (const book::Day& day : book::days_of(*orders)) writer.add(day);
      break;
    case What::Orders:
      for (const book::Order& order : *orders) writer.add(order);
      break;
    case What::Summary:
      for (const book::SummaryRow& row : book::summary_of(*orders)) writer.add(row);
      break;
  }
  writer.finish();
  return 0;
}

}  // namespace ztx
