// The book's three output forms over one description of a line: its cells, each a kind and a
// value. A price in a table takes the decimals its symbol's prices need.
#include "book_format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>
#include <span>

#include <fmt/format.h>

#include "price_format.hpp"

namespace ztx::book {
namespace format_detail {

// The kind decides how a cell is written. CSV and JSON print Price, Quantity and Money alike, at
// full precision; only the table formats them differently, and there any kind but Text and Null
// also turns its column right-aligned.
enum class Kind : std::uint8_t { Null, Text, Integer, Price, Quantity, Money };

// Only the member that `kind` selects means anything. `text` is a view into the caller's row or
// the writer's date string, so a Cell must not outlive the `add` call that built it; the table,
// which keeps its rows longer, copies the text into a Held.
struct Cell {
  Kind kind = Kind::Null;
  std::string_view text;
  std::int64_t integer = 0;
  double number = 0.0;
};

}  // namespace format_detail

namespace {

using format_detail::Cell;
using format_detail::Kind;

Cell text(std::string_view value) { return {.kind = Kind::Text, .text = value}; }
Cell text(const std::string& value) { return text(std::string_view(value)); }
// An absent value becomes a Null cell, while a present but empty string stays Text: JSON shows the
// first as null and the second as "", whereas in CSV both are an empty field.
Cell text(const std::optional<std::string>& value) { return value ? text(*value) : Cell{}; }
Cell integer(std::int64_t value) { return {.kind = Kind::Integer, .integer = value}; }
Cell integer(std::optional<std::int64_t> value) { return value ? integer(*value) : Cell{}; }
// NaN and infinities become Null here, because JSON has no number for them and std::to_chars would
// write them as words.
Cell of(Kind kind, std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return {};
  return {.kind = kind, .number = *value};
}

// The names are matched to cells by position alone, so each list must keep the order and count of
// the `cells` array in its `BookWriter::add`. A swap on one side would still compile and put
// values under the wrong heading.
constexpr std::array kOrderColumns = {"day",    "time",     "broker",      "account",
                                      "order_id", "version", "symbol",     "side",
                                      "type",   "status",   "quantity",    "filled",
                                      "limit_price", "average_price", "tif", "realized_pnl"};
constexpr std::array kDayColumns = {"date", "orders", "fills", "rejections", "realized_pnl"};
constexpr std::array kSummaryColumns = {"broker", "account", "symbol",       "bought",
                                        "bought_avg", "sold", "sold_avg",   "realized_pnl",
                                        "orders", "fills",   "rejections"};
// The column of a line's symbol (prices are shown at its decimals), or none.
constexpr int kOrderSymbol = 6;
// Counted from zero in the column list (broker 0, account 1, symbol 2); it has to move with the
// column.
constexpr int kSummarySymbol = 2;

std::span<const char* const> columns_of(Lines lines) {
  switch (lines) {
    case Lines::Orders: return kOrderColumns;
    case Lines::Days: return kDayColumns;
    case Lines::Summary: return kSummaryColumns;
  }
  return {};
}

int symbol_column(Lines lines) {
  switch (lines) {
    case Lines::Orders: return kOrderSymbol;
    case Lines::Summary: return kSummarySymbol;
    case Lines::Days: break;
  }
  // Day lines have no symbol and no Price cells, so `write_table` has nothing to look up for them.
  return -1;
}

}  // namespace

// Tries each count of decimals in turn and returns the first at which rounding gives the price
// back. For 1.2345, two decimals give 1.23, which is 0.0045 off, and three are still 0.0005 off,
// but four match. The tolerance absorbs binary rounding error: it is absolute up to a price of 1
// and grows with the price above that.
std::optional<int> shown_decimals(double price) {
  for (int d = kDefaultPriceDecimals; d < kMaxPriceDecimals; ++d) {
    const double scale = std::pow(10.0, d);
    if (std::fabs(std::round(price * scale) / scale - price) <= 1e-12 * std::max(1.0, std::fabs(price))) {
      return d;
    }
  }
  return std::nullopt;
}

namespace {

// The shortest text that reads back as the same value (std::to_chars), without a format string
// to parse per value: an export writes millions.
template <class Number>
void append_number(std::string& out, Number value) {
  // The longest shortest-form double takes 24 characters and a 64-bit integer 20, so the
  // conversion cannot run out of room. No NUL is written, hence the length taken from the end
  // pointer.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, static_cast<std::size_t>(end - text));
}

// One pass over the bytes (find_first_of would search the four characters for each byte).
bool needs_quotes(std::string_view value) {
  return std::ranges::any_of(value, [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
}

void append_csv(std::string& out, const Cell& cell) {
  switch (cell.kind) {
    case Kind::Null: return;
    case Kind::Text:
      if (!needs_quotes(cell.text)) {
        out += cell.text;
        return;
      }
      out.push_back('"');
      for (const char c : cell.text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
      }
      out.push_back('"');
      return;
    case Kind::Integer: append_number(out, cell.integer); return;
    case Kind::Price:
    case Kind::Quantity:
    case Kind::Money: append_number(out, cell.number); return;
  }
}

void append_json_string(std::string& out, std::string_view value) {
  out.push_back('"');
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", u);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void append_json(std::string& out, const Cell& cell) {
  switch (cell.kind) {
    case Kind::Null: out += "null"; return;
    case Kind::Text: append_json_string(out, cell.text); return;
    case Kind::Integer: append_number(out, cell.integer); return;
    case Kind::Price:
    case Kind::Quantity:
    case Kind::Money: append_number(out, cell.number); return;
  }
}

// Bytes gathered before they go to the stream.
constexpr std::size_t kFlushAt = std::size_t{1} << 16;

}  // namespace

// Turns rows into output. Each public `add` describes its row as cells and passes them to
// `Impl::add`, which appends CSV or JSON text to `buffer`, or stores the cells in `table`.
// `write_table` later lays the stored lines out into the same buffer, and `flush` hands the buffer
// to the stream.
struct BookWriter::Impl {
  using Kind = format_detail::Kind;
  using Cell = format_detail::Cell;
  Lines lines;
  Format format;
  std::ostream& out;
  std::span<const char* const> columns;
  std::string buffer;
  // A table's lines until `finish`: each cell's kind and value, texts held.
  struct Held {
    Kind kind;
    // Empty for Price, Quantity and Money until `write_table` fills it in, since a price's
    // decimals depend on the other rows.
    std::string text;
    double number;
  };
  std::vector<std::vector<Held>> table;
  std::string date;  // the current line's date text
  std::optional<std::chrono::year_month_day> date_of;  // the date `date` is the text of

  // The CSV header goes into the buffer at once, so an export without rows still has it after
  // `finish`. JSON needs none, as each object carries its own names.
  Impl(Lines l, Format f, std::ostream& o) : lines(l), format(f), out(o), columns(columns_of(l)) {
    if (format == Format::Csv) {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) buffer.push_back(',');
        buffer += columns[i];
      }
      buffer += "\r\n";
    }
  }

  void flush() {
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
  }

  void add(std::span<const Cell> cells) {
    switch (format) {
      case Format::Csv:
        for (std::size_t i = 0; i < cells.size(); ++i) {
          if (i > 0) buffer.push_back(',');
          append_csv(buffer, cells[i]);
        }
        buffer += "\r\n";
        break;
      case Format::Json:
        buffer.push_back('{');
        for (std::size_t i = 0; i < cells.size(); ++i) {
          if (i > 0) buffer.push_back(',');
          append_json_string(buffer, columns[i]);
          buffer.push_back(':');
          append_json(buffer, cells[i]);
        }
        buffer += "}\n";
        break;
      case Format::Table: {
        auto& held = table.emplace_back();
        held.reserve(cells.size());
        for (const Cell& cell : cells) {
          std::string shown;
          if (cell.kind == Kind::Text) shown = cell.text;
          if (cell.kind == Kind::Integer) shown = fmt::format("{}", cell.integer);
          held.push_back({cell.kind, std::move(shown), cell.number});
        }
        // Skips the size check below: in table form nothing enters `buffer` before `write_table`.
        return;
      }
    }
    // Checked only after a whole line, so the buffer may pass the limit by part of a line, but a
    // line is never split between two writes.
    if (buffer.size() >= kFlushAt) flush();
  }

  void write_table() {
    // Each symbol's prices at the decimals the finest of them needs.
    const int symbol = symbol_column(lines);
    std::map<std::string, int, std::less<>> decimals;
    for (const auto& line : table) {
      for (const Held& cell : line) {
        if (cell.kind != Kind::Price) continue;
        // A line without a symbol has empty text here, so all such lines share one entry.
        const std::string& key = symbol >= 0 ? line[symbol].text : std::string();
        int& d = decimals.try_emplace(key, kDefaultPriceDecimals).first->second;
        // A price that no tried count fits asks only for the default, so one odd average does not
        // widen its whole symbol. With 1.25 and 1.2345 under one symbol, both are shown at four
        // decimals.
        d = std::max(d, shown_decimals(cell.number).value_or(kDefaultPriceDecimals));
      }
    }
    for (auto& line : table) {
      const std::string key = symbol >= 0 ? line[symbol].text : std::string();
      for (Held& cell : line) {
        switch (cell.kind) {
          // `at` finds its key because the first pass made an entry for every line with a Price
          // cell, and the symbol's own text is not rewritten in between.
          case Kind::Price: cell.text = format_price(cell.number, decimals.at(key)); break;
          case Kind::Money: cell.text = format_price(cell.number, kDefaultPriceDecimals); break;
          case Kind::Quantity: cell.text = fmt::format("{}", cell.number); break;
          default: break;
        }
      }
    }
    std::vector<std::size_t> widths(columns.size());
    std::vector<bool> right(columns.size(), false);
    for (std::size_t i = 0; i < columns.size(); ++i) widths[i] = std::string_view(columns[i]).size();
    for (const auto& line : table) {
      for (std::size_t i = 0; i < line.size(); ++i) {
        widths[i] = std::max(widths[i], line[i].text.size());
        // One numeric cell is enough to right-align the column, its heading included; a column of
        // nothing but Null stays left-aligned.
        if (line[i].kind != Kind::Text && line[i].kind != Kind::Null) right[i] = true;
      }
    }
    const auto write_line = [&](auto&& cell_text) {
      std::string text;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) text += "  ";
        const std::string_view value = cell_text(i);
        // Cannot wrap below zero: the width is the largest size among the heading and all cells of
        // the column, so it has to be measured after the numbers have become text.
        const std::string pad(widths[i] - value.size(), ' ');
        text += right[i] ? pad + std::string(value) : std::string(value) + pad;
      }
      while (!text.empty() && text.back() == ' ') text.pop_back();
      buffer += text;
      buffer.push_back('\n');
    };
    write_line([&](std::size_t i) { return std::string_view(columns[i]); });
    for (const auto& line : table) {
      write_line([&](std::size_t i) { return std::string_view(line[i].text); });
    }
    table.clear();
  }
};

std::string date_text(std::chrono::year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

BookWriter::BookWriter(Lines lines, Format format, std::ostream& out)
    : impl_(std::make_unique<Impl>(lines, format, out)) {}

// Writes nothing: rows still in the buffer or the table are lost unless `finish` was called first.
BookWriter::~BookWriter() = default;

void BookWriter::add(const Order& o) {
  // Rows come a day at a time: the date's text is made once a day.
  if (impl_->date_of != o.day) {
    impl_->date = date_text(o.day);
    impl_->date_of = o.day;
  }
  const std::array cells = {
      text(impl_->date),       text(o.time),           text(o.broker),
      text(o.account_id),      text(o.order_id),       integer(o.version),
      text(o.symbol),          text(o.side),           text(o.type),
      text(o.status),          of(Kind::Quantity, o.quantity),
      of(Kind::Quantity, o.filled_quantity),           of(Kind::Price, o.limit_price),
      of(Kind::Price, o.average_price),                text(o.tif),
      of(Kind::Money, o.realized_pnl)};
  impl_->add(cells);
}

void BookWriter::add(const Day& d) {
  // Each line here is normally a new date, so the text is made every time; `date_of` is set with
  // it to keep the pair in step for the check in the Order overload.
  impl_->date = date_text(d.date);
  impl_->date_of = d.date;
  const std::array cells = {text(impl_->date), integer(d.orders), integer(d.fills),
                            integer(d.rejections), of(Kind::Money, d.realized_pnl)};
  impl_->add(cells);
}

void BookWriter::add(const SummaryRow& r) {
  const std::array cells = {
      text(r.broker),      text(r.account_id),  text(r.symbol),
      of(Kind::Quantity, r.bought), of(Kind::Price, r.bought_average),
      of(Kind::Quantity, r.sold),   of(Kind::Price, r.sold_average),
      of(Kind::Money, r.realized_pnl), integer(r.orders), integer(r.fills),
      integer(r.rejections)};
  impl_->add(cells);
}

// To be called once, after the last `add`. The order matters: `write_table` only fills the buffer,
// `flush` moves it to the stream, and the stream's own flush comes last. A second call in table
// form would print the heading line again.
void BookWriter::finish() {
  if (impl_->format == Format::Table) impl_->write_table();
  impl_->flush();
  impl_->out.flush();
}

}  // namespace ztx::book
