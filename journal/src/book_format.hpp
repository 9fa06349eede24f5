// The book's output: orders, days and summary rows as an aligned table (prices at their
// instrument's decimals), as CSV (RFC 4180: a header row, CRLF line ends, a value with a comma,
// quote or line break quoted, quotes doubled) or as JSON (one object a line). CSV and JSON keep
// every number as it was stored: the shortest text that reads back as the same double. Rows
// stream out as they come in CSV and JSON; a table needs them all for its widths and is written
// by `finish`. A `BookWriter` belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "book.hpp"
#include "book_tally.hpp"

namespace ztx::book {

enum class Format : std::uint8_t { Table, Csv, Json };

// What a book's line is a line of.
enum class Lines : std::uint8_t { Orders, Days, Summary };

class BookWriter {
 public:
  BookWriter(Lines lines, Format format, std::ostream& out);
  ~BookWriter();
  BookWriter(const BookWriter&) = delete;
  BookWriter& operator=(const BookWriter&) = delete;

  void add(const Order& order);
  void add(const Day& day);
  void add(const SummaryRow& row);
  // Writes what is still held (the whole table, or the last buffered bytes) and flushes.
  void finish();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The decimals `price` needs to be shown as it is, at least two; nothing when even nine would not
// do (an average of several fills, off the instrument's grid). A table shows each symbol's prices
// at the most any of them needs.
std::optional<int> shown_decimals(double price);

// The date as "YYYY-MM-DD".
std::string date_text(std::chrono::year_month_day date);

}  // namespace ztx::book
