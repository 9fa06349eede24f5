// The journal's health: the board the journal thread posts on, and the mark the screen draws.
#include "journal_health.hpp"

#include <utility>

#include <fmt/core.h>

namespace ztx {
namespace {

std::string rows(std::size_t count) { return fmt::format("{} row{}", count, count == 1 ? "" : "s"); }

}  // namespace

std::optional<std::string> journal_mark(const JournalHealth& health) {
  // No function here lowers `rows_lost`, so once a board has counted a loss its mark stays, even
  // with the file open and nothing waiting.
  if (health.writing()) return std::nullopt;
  std::string mark = health.open ? "JOURNAL" : "JOURNAL OFF";
  // Joins the first count to the mark, and becomes a comma only once a waiting count stands before
  // the lost one.
  const char* separator = ": ";
  if (health.rows_waiting > 0) {
    mark += separator + rows(health.rows_waiting) + " waiting";
    separator = ", ";
  }
  if (health.rows_lost > 0) {
    mark += separator + (health.rows_waiting > 0 ? fmt::format("{} lost", health.rows_lost)
                                                  : rows(health.rows_lost) + " lost");
  }
  return mark;
}

namespace journal {

// Returns a copy made under the lock, so its fields belong to one moment.
JournalHealth HealthBoard::read() const {
  std::lock_guard lock(mutex_);
  return health_;
}

void HealthBoard::post(bool open, std::string reason, std::size_t rows_waiting) {
  std::lock_guard lock(mutex_);
  // Posting the same state again leaves `changes` alone and so asks for no redraw; `reason` must
  // be compared before it is moved from.
  if (health_.open == open && health_.rows_waiting == rows_waiting && health_.reason == reason) {
    return;
  }
  health_.open = open;
  health_.reason = std::move(reason);
  health_.rows_waiting = rows_waiting;
  ++health_.changes;
}

void HealthBoard::add_lost(std::size_t rows) {
  if (rows == 0) return;
  std::lock_guard lock(mutex_);
  // Adds to the total, where `post` replaces the waiting count.
  health_.rows_lost += rows;
  ++health_.changes;
}

}  // namespace journal
}  // namespace ztx
