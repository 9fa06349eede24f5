// The journal's queue: encoded batches from the event loop to the journal thread, first in, first
// out, with bounded memory and no batch ever dropped. Up to `memory_limit` bytes wait in memory;
// past that, batches are appended to an unnamed spill file in the journal's directory until the
// journal thread has read them back. A burst thus costs the loop one write(2) into the page cache
// per batch (under the queue's lock, which the journal thread holds only to pop) — never a wait
// for SQLite — and the journal catches up behind it. Safe to call from any number of producer
// threads and one consumer thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "order_rows.hpp"

namespace ztx::journal {

// What one `pop` handed over.
struct Drained {
  std::size_t rows = 0;
  bool caught_up = false;  // nothing was left queued after it
};

class RowQueue {
 public:
  // `spill_dir` is where the spill file is made, if a burst ever needs one.
  RowQueue(std::filesystem::path spill_dir, std::size_t memory_limit);
  ~RowQueue();
  RowQueue(const RowQueue&) = delete;
  RowQueue& operator=(const RowQueue&) = delete;

  // Queues the batch. False only once the queue is closed (the batch is then dropped: the journal
  // has ended). Never waits for the consumer. A spill file that cannot be written keeps the batch
  // in memory past the limit rather than lose it.
  bool push(EncodedBatch batch);

  // Refuses further batches; the consumer still receives everything queued before.
  void close();

  // Waits for batches (or the end), then moves queued batches into `out` in order: at least one,
  // then more while they stay within `max_rows` and `max_bytes`. Nullopt once closed and empty.
  std::optional<Drained> pop(std::vector<EncodedBatch>& out, std::size_t max_rows,
                             std::size_t max_bytes);

  // Waits up to `bound` for a batch to be queued (or the queue to close); false if none came.
  bool wait_for_batches(std::chrono::milliseconds bound);

  // The first spill-file failure, once; the consumer reports it.
  std::optional<std::string> take_spill_error();

  // Bytes of batches held in memory; batches written to the spill file since the start.
  std::size_t memory_bytes() const;
  std::size_t spilled_batches() const;

 private:
  // Something to hand over, or the end to report.
  bool ready_locked() const { return closed_ || !memory_.empty() || spill_waiting_ > 0; }
  bool spill_locked(const EncodedBatch& batch);
  std::optional<EncodedBatch> read_spilled_locked(std::unique_lock<std::mutex>& lock);

  const std::filesystem::path spill_dir_;
  const std::size_t memory_limit_;

  mutable std::mutex mutex_;  // guards every member below
  std::condition_variable ready_;
  std::deque<EncodedBatch> memory_;  // always older than anything in the spill file
  std::size_t memory_bytes_ = 0;
  int spill_fd_ = -1;
  std::size_t spill_write_ = 0;  // end of what was appended
  std::size_t spill_read_ = 0;   // end of what was read back
  std::size_t spill_waiting_ = 0;  // batches between the two
  std::size_t spilled_total_ = 0;
  std::optional<std::string> spill_error_;
  bool spill_error_taken_ = false;
  bool closed_ = false;
};

}  // namespace ztx::journal
