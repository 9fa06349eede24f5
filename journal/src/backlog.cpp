// The journal's backlog: a deque of batches with a byte bound.
#include "backlog.hpp"

#include <utility>

namespace ztx::journal {

std::size_t Backlog::hold(EncodedBatch batch) {
  bytes_ += batch.bytes.size();
  rows_ += batch.rows;
  batches_.push_back(std::move(batch));
  // The newest report of an order says most about it: the oldest go first. The newest batch
  // stays even alone past the bound, as the queue would have kept it.
  std::size_t dropped = 0;
  while (bytes_ > byte_limit_ && batches_.size() > 1) {
    dropped += batches_.front().rows;
    bytes_ -= batches_.front().bytes.size();
    rows_ -= batches_.front().rows;
    batches_.pop_front();
  }
  return dropped;
}

void Backlog::take(std::vector<EncodedBatch>& out, std::size_t max_rows, std::size_t max_bytes) {
  std::size_t rows = 0;
  std::size_t bytes = 0;
  while (!batches_.empty()) {
    EncodedBatch& next = batches_.front();
    if (!out.empty() && (rows + next.rows > max_rows || bytes + next.bytes.size() > max_bytes)) {
      break;
    }
    rows += next.rows;
    bytes += next.bytes.size();
    rows_ -= next.rows;
    bytes_ -= next.bytes.size();
    out.push_back(std::move(next));
    batches_.pop_front();
  }
}

void Backlog::give_back(std::vector<EncodedBatch>& batches) {
  for (auto it = batches.rbegin(); it != batches.rend(); ++it) {
    rows_ += it->rows;
    bytes_ += it->bytes.size();
    batches_.push_front(std::move(*it));
  }
  batches.clear();
}

std::size_t Backlog::drop_all() {
  const std::size_t dropped = rows_;
  batches_.clear();
  bytes_ = 0;
  rows_ = 0;
  return dropped;
}

}  // namespace ztx::journal
