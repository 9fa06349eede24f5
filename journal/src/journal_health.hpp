// The journal's health as the screen shows it: whether it is writing, how many rows wait for the
// disk, how many could not be kept. The journal thread posts it on a `HealthBoard`; the event loop
// reads it once a turn and draws `journal_mark`. `HealthBoard` is safe from any thread;
// `journal_mark` is a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ztx {

struct JournalHealth {
  // The file is open; false while the journal tries again to open it.
  bool open = true;
  // Why the file is not open, or why rows wait, as SQLite or the system says it.
  std::string reason;
  // Rows the disk refused for now, waiting in memory to be written.
  std::size_t rows_waiting = 0;
  // Rows that could not be kept: more than the memory bound while waiting, still unwritten when
  // the journal ended, or given after it ended.
  std::size_t rows_lost = 0;
  // Grows with every change, so that the screen redraws when it needs to.
  std::uint64_t changes = 0;

  bool writing() const { return open && rows_waiting == 0 && rows_lost == 0; }
};

// The header's mark while the journal is not writing every row: "JOURNAL OFF", "JOURNAL OFF: 3
// rows waiting", "JOURNAL: 12 rows waiting", with ", 2 lost" after it once rows were lost (or
// "JOURNAL: 2 rows lost" alone). Nothing while it writes.
std::optional<std::string> journal_mark(const JournalHealth& health);

namespace journal {

class HealthBoard {
 public:
  JournalHealth read() const;
  void post(bool open, std::string reason, std::size_t rows_waiting);
  void add_lost(std::size_t rows);

 private:
  mutable std::mutex mutex_;  // guards health_
  JournalHealth health_;
};

}  // namespace journal
}  // namespace ztx
