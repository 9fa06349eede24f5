// What `ztx-tui journal` does with what it cannot read: one line on standard error and status 1
// (2 for a command line CLI11 refuses); and that it writes nothing anywhere — the journal's bytes
// and the files beside it stay as they were, with ztx-tui closed or still writing.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <thread>

#include "journal/book/book_cli.hpp"
#include "journal/book/book_fixture.hpp"

namespace ztx::book_test {
namespace {

namespace fs = std::filesystem;
using journal_test::TempDir;

// Runs the journal command through journal() and judges it by the status, output and error text
// that come back. The first test makes one unsuitable file for each kind of failure and runs a
// table of argument lists against them. The other two run the list from every_command() over a
// good journal, closed in one and held by a live logger in the other, and compare its bytes before
// and after. exec() and Db build the odd SQLite files and throw when SQLite refuses, so a broken
// setup fails the test at once.
void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The message belongs to SQLite's allocator, so it is copied before sqlite3_free() and the
    // throw.
    const std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

// A SQLite file of our own making, kept open while the test needs it.
struct Db {
  explicit Db(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  }
  // Closing also ends the connection's locks, which is why setup connections sit in blocks of
  // their own: the file is closed before a command reads it.
  ~Db() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

// Names only, in a set, so the order in which the directory is listed does not matter. A new side
// file such as -wal shows up as a difference.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST(BookInput, WhatCannotBeReadIsOneLineAndStatusOne) {
  TempDir dir;
  const auto missing = dir.path() / "missing.db";
  const auto text = dir.path() / "notes.db";
  // The temporary stream closes at the end of the statement, so the text is on disk before any
  // command runs.
  std::ofstream(text) << "not a database\n";
  const auto old_kind = dir.path() / "old.db";
  {
    Db old(old_kind);
    // An orders table that lacks later columns; the error expected below names `logged_at`.
    exec(old.db, "CREATE TABLE orders (id INTEGER PRIMARY KEY, order_id TEXT, version INTEGER)");
  }
  const auto no_table = dir.path() / "other.db";
  {
    Db other(no_table);
    exec(other.db, "CREATE TABLE trades (id INTEGER)");
  }
  // A journal in the rollback journal (a file system that refused WAL), its write lock held.
  const auto locked = dir.path() / "locked.db";
  std::filesystem::copy_file(write_fixture(dir.path()), locked);
  {
    Db rollback(locked);
    // SQLite keeps the change out of WAL in the file itself, so it holds for the connections
    // opened later. In WAL mode an exclusive transaction would not keep readers out.
    exec(rollback.db, "PRAGMA journal_mode=DELETE");
  }
  Db holder(locked);
  // Held until the ROLLBACK after the loop, so the command meets the lock for as long as it waits.
  exec(holder.db, "BEGIN EXCLUSIVE");
  // The file write_fixture() made. It is readable, so in the cases that use it only the argument
  // can be refused.
  const auto good = dir.path() / "orders.db";

  struct Case {
    std::vector<std::string> args;
    std::string line;  // the start of the one line on stderr
  };
  // Six unreadable files, then five bad arguments. 2024-02-30 has the right shape but is no day of
  // the calendar; 5/1/2024 has the wrong shape.
  const std::vector<Case> cases = {
      {{"days", "--journal", missing}, "Cannot read the journal " + missing.string() + ": no such file"},
      {{"orders", "--journal", dir.path()}, "Cannot read the journal " + dir.path().string() + ": not a file"},
      {{"summary", "--journal", text}, "Cannot read the journal " + text.string() + ": not a SQLite database"},
      {{"orders", "--journal", old_kind},
       "Cannot read the journal " + old_kind.string() + ": the orders table has no column `logged_at`"},
      {{"days", "--journal", no_table}, "Cannot read the journal " + no_table.string() + ": no orders table"},
      {{"days", "--busy-timeout", "100", "--journal", locked},
       "Cannot read the journal " + locked.string() +
           ": locked by another program for longer than the busy time-out (100 ms)"},
      {{"orders", "--day", "2024-02-30", "--journal", good}, "Bad --day \"2024-02-30\": not a date"},
      {{"orders", "--day", "5/1/2024", "--journal", good}, "Bad --day \"5/1/2024\": not a date"},
      {{"summary", "--from", "2024-05-03", "--to", "2024-05-01", "--journal", good},
       "Bad range: --from 2024-05-03 is after --to 2024-05-01"},
      {{"orders", "--status", "FILLED;", "--journal", good}, "Bad --status \"FILLED;\""},
      {{"orders", "--symbol", "", "--journal", good}, "Bad --symbol \"\""},
  };
  for (const Case& c : cases) {
    const CliRun run = journal(dir.path(), c.args);
    EXPECT_EQ(run.status, 1) << c.line;
    EXPECT_EQ(run.out, "") << c.line;
    EXPECT_TRUE(run.err.starts_with(c.line)) << run.err;
    // The prefix check leaves the end of the line open; counting newlines still holds the message
    // to one line.
    EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
  }
  exec(holder.db, "ROLLBACK");
  // The same file reads well once the lock is gone, so the lock alone was the reason for the
  // failure.
  EXPECT_EQ(journal(dir.path(), {"days", "--journal", locked}).status, 0);

  // Usage errors are CLI11's.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"weeks"}, {"orders", "--format", "xml"},
        {"orders", "--day", "today", "--from", "yesterday"}, {"days", "--all-versions"}}) {
    // No command, an unknown command, an unknown format, --day together with --from, and an option
    // that `days` does not have.
    EXPECT_EQ(journal(dir.path(), args).status, 2) << ::testing::PrintToString(args);
  }
}

// Every command of the book, each format.
std::vector<std::vector<std::string>> every_command(const fs::path& file) {
  std::vector<std::vector<std::string>> commands;
  for (const char* format : {"table", "csv", "json"}) {
    // Taken by value: the elements of an initializer list are const, and each copy is extended and
    // then moved away.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"days"}, {"orders"}, {"orders", "--all-versions"},
          {"orders", "--day", "2024-05-01", "--status", "filled"},
          {"summary", "--from", "2024-05-01"}, {"summary"}}) {
      args.insert(args.end(), {"--format", format, "--journal", file.string()});
      commands.push_back(std::move(args));
    }
  }
  return commands;
}

TEST(BookInput, NothingIsWrittenToAClosedJournalNorBesideIt) {
  TempDir dir;
  const auto file = write_fixture(dir.path());
  // Made before the listing is taken, so that it counts among the files that must stay the same.
  fs::create_directory(dir.path() / "out");
  const std::string bytes = slurp(file);
  const auto files = files_in(dir.path());
  // A leftover -wal would mean that the main file's bytes are not the whole journal, so the test
  // stops here.
  ASSERT_EQ(files, (std::set<std::string>{"orders.db", "out"}));  // WAL, closed: no -wal, -shm
  for (const auto& args : every_command(file)) {
    const CliRun run = journal(dir.path() / "out", args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(slurp(file), bytes) << ::testing::PrintToString(args);
    EXPECT_EQ(files_in(dir.path()), files) << ::testing::PrintToString(args);
  }
}

TEST(BookInput, AJournalStillBeingWrittenIsReadWithTheRowsInItsWal) {
  TempDir dir;
  const auto file = write_fixture(dir.path());
  fs::create_directory(dir.path() / "out");
  // The logger stays open until the last line of the test, so each command reads beside a live
  // writer.
  auto logger = OrderLogger::start(file, {}, JournalOptions{.broker = "dxtrade"});
  ASSERT_TRUE(logger);
  logger->log_orders(kDxAccount, {report("n1", "NVDA", "BUY", "OPENING", 3, 3, 900, "2024-05-02T15:00:00.000Z",
                                         "FILLED", 1)});
  // The row is in the journal's WAL once another connection sees it.
  for (int i = 0; i < 500 && journal(dir.path() / "out", {"orders", "--symbol", "NVDA", "--format", "csv",
                                                          "--journal", file.string()})
                                     .out.find("n1") == std::string::npos;
       ++i) {
    // At most 500 rounds. If the row never shows, the loop just ends and the count of CSV lines
    // below fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Only the main file is compared here; a journal open in WAL mode has side files of its own.
  const std::string bytes = slurp(file);
  for (const auto& args : every_command(file)) {
    const CliRun run = journal(dir.path() / "out", args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(slurp(file), bytes) << ::testing::PrintToString(args);
  }
  const CliRun run = journal(dir.path() / "out", {"orders", "--day", "2024-05-02", "--symbol", "NVDA",
                                                  "--format", "csv", "--journal", file.string()});
  // The header and the one NVDA order, which only the live logger has written.
  EXPECT_EQ(parse_csv(run.out).size(), 2u) << run.out;
  ASSERT_TRUE(logger->shutdown_and_wait(journal_test::FINISH_BOUND));
}

}  // namespace
}  // namespace ztx::book_test
