// The rows the journal could not write yet (a full disk, a file that would not open): batches
// held in memory, oldest first, until the disk takes them. Bounded by bytes: past the bound the
// oldest batches go, and their rows are counted as lost. Owned and used by the journal thread
// only.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "order_rows.hpp"

namespace ztx::journal {

class Backlog {
 public:
  explicit Backlog(std::size_t byte_limit) : byte_limit_(byte_limit) {}

  // Keeps the batch behind the others. The rows of the oldest batches that no longer fit are
  // dropped; the count is the answer.
  std::size_t hold(EncodedBatch batch);
  // Moves the oldest batches into `out`: at least one, then more within `max_rows` and
  // `max_bytes`.
  void take(std::vector<EncodedBatch>& out, std::size_t max_rows, std::size_t max_bytes);
  // Puts batches taken but still not written back in front, in their order.
  void give_back(std::vector<EncodedBatch>& batches);
  // Drops every batch; the rows dropped are the answer.
  std::size_t drop_all();

  bool empty() const { return batches_.empty(); }
  std::size_t rows() const { return rows_; }

 private:
  const std::size_t byte_limit_;
  std::deque<EncodedBatch> batches_;
  std::size_t bytes_ = 0;
  std::size_t rows_ = 0;
};

}  // namespace ztx::journal
