// The queue's two stores: a deque in memory and, past the memory limit, an unnamed file the
// batches are appended to and read back from in order. The file is emptied (truncated) each time
// the journal has read all of it, so it never outgrows the largest backlog.
#include "row_queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/core.h>

namespace ztx::journal {
namespace {

// Each spilled batch: its row count and byte count, then its bytes.
struct SpillHeader {
  std::uint32_t rows;
  std::uint64_t size;
};

std::string errno_text() { return std::strerror(errno); }

// An unnamed file in `dir`: nobody else can open it and it vanishes with the process.
int open_spill_file(const std::filesystem::path& dir, std::string& error) {
  const std::string where = dir.empty() ? "." : dir.string();
  int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Some file systems have no unnamed files: a named one, unlinked at once, serves the same.
  std::string pattern = where + "/.ztx-journal-spill-XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = fmt::format("cannot make a spill file in {}: {}", where, errno_text());
    return -1;
  }
  ::unlink(pattern.c_str());
  return fd;
}

// Repeats `io` (pread or pwrite) until all `size` bytes at `offset` have moved.
template <class Byte, class Io>
bool transfer_all(Io io, int fd, Byte* bytes, std::size_t size, std::size_t offset) {
  while (size > 0) {
    const ssize_t n = io(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t size, std::size_t offset) {
  return transfer_all(::pwrite, fd, static_cast<const char*>(data), size, offset);
}

bool read_all(int fd, void* data, std::size_t size, std::size_t offset) {
  return transfer_all(::pread, fd, static_cast<char*>(data), size, offset);
}

}  // namespace

RowQueue::RowQueue(std::filesystem::path spill_dir, std::size_t memory_limit)
    : spill_dir_(std::move(spill_dir)), memory_limit_(memory_limit) {}

RowQueue::~RowQueue() {
  if (spill_fd_ >= 0) ::close(spill_fd_);
}

bool RowQueue::push(EncodedBatch batch) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    const std::size_t size = batch.bytes.size();
    // Once anything waits in the file, later batches follow it there, so the order holds. (After
    // a failed write they stay in memory instead; only rows of that same moment can then land out
    // of order, which matters only for a version reported twice.)
    const bool fits = spill_waiting_ == 0 && memory_bytes_ + size <= memory_limit_;
    if (fits || !spill_locked(batch)) {
      memory_bytes_ += size;
      memory_.push_back(std::move(batch));
    }
  }
  ready_.notify_one();
  return true;
}

// Appends the batch to the spill file (made on first use). False when it could not be written.
bool RowQueue::spill_locked(const EncodedBatch& batch) {
  if (spill_error_) return false;  // a file that failed once is not trusted again
  if (spill_fd_ < 0) {
    std::string error;
    spill_fd_ = open_spill_file(spill_dir_, error);
    if (spill_fd_ < 0) {
      spill_error_ = std::move(error);
      return false;
    }
  }
  const SpillHeader header{batch.rows, batch.bytes.size()};
  if (!write_all(spill_fd_, &header, sizeof header, spill_write_) ||
      !write_all(spill_fd_, batch.bytes.data(), batch.bytes.size(),
                 spill_write_ + sizeof header)) {
    spill_error_ = fmt::format("cannot write the spill file: {}", errno_text());
    return false;
  }
  spill_write_ += sizeof header + batch.bytes.size();
  ++spill_waiting_;
  ++spilled_total_;
  return true;
}

void RowQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool RowQueue::wait_for_batches(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return ready_.wait_for(lock, bound, [&] { return ready_locked(); });
}

std::optional<Drained> RowQueue::pop(std::vector<EncodedBatch>& out, std::size_t max_rows,
                                     std::size_t max_bytes) {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return ready_locked(); });
  Drained drained;
  std::size_t bytes = 0;
  const auto room_for = [&](const EncodedBatch& batch) {
    return out.empty() ||
           (drained.rows + batch.rows <= max_rows && bytes + batch.bytes.size() <= max_bytes);
  };
  const auto take = [&](EncodedBatch batch) {
    drained.rows += batch.rows;
    bytes += batch.bytes.size();
    out.push_back(std::move(batch));
  };
  const std::size_t taken_before = out.size();
  for (;;) {
    if (!memory_.empty()) {
      if (!room_for(memory_.front())) break;
      memory_bytes_ -= memory_.front().bytes.size();
      take(std::move(memory_.front()));
      memory_.pop_front();
    } else if (spill_waiting_ > 0) {
      auto spilled = read_spilled_locked(lock);
      if (!spilled) continue;  // unreadable: counted in the spill error
      if (!room_for(*spilled)) {
        // Too big for this drain; it is still the oldest batch, so it goes back at the front.
        memory_bytes_ += spilled->bytes.size();
        memory_.push_front(std::move(*spilled));
        break;
      }
      take(std::move(*spilled));
    } else {
      break;
    }
  }
  if (out.size() == taken_before && closed_) return std::nullopt;
  drained.caught_up = memory_.empty() && spill_waiting_ == 0;
  return drained;
}

// Reads the oldest spilled batch back. Only the consumer reads, and producers only append past
// `spill_write_`, so the read runs without the lock.
std::optional<EncodedBatch> RowQueue::read_spilled_locked(std::unique_lock<std::mutex>& lock) {
  const std::size_t offset = spill_read_;
  const int fd = spill_fd_;
  lock.unlock();
  SpillHeader header{};
  std::optional<EncodedBatch> batch;
  std::string error;
  if (read_all(fd, &header, sizeof header, offset)) {
    batch.emplace();
    batch->rows = header.rows;
    batch->bytes.resize(header.size);
    if (!read_all(fd, batch->bytes.data(), header.size, offset + sizeof header)) batch.reset();
  }
  if (!batch) error = errno_text();
  lock.lock();
  --spill_waiting_;
  if (!batch) {
    // Nothing after this record can be found again either: the rest of the file is given up.
    if (!spill_error_) {
      spill_error_ = fmt::format("cannot read the spill file back ({} batches lost): {}",
                                 spill_waiting_ + 1, error);
    }
    spill_waiting_ = 0;
  }
  spill_read_ = offset + sizeof header + header.size;
  if (spill_waiting_ == 0) {
    // Read to the end: start the file over so that it never grows past the largest backlog.
    spill_read_ = spill_write_ = 0;
    if (::ftruncate(spill_fd_, 0) != 0 && !spill_error_) {
      spill_error_ = fmt::format("cannot empty the spill file: {}", errno_text());
    }
  }
  return batch;
}

std::optional<std::string> RowQueue::take_spill_error() {
  std::lock_guard lock(mutex_);
  if (!spill_error_ || spill_error_taken_) return std::nullopt;
  spill_error_taken_ = true;
  return spill_error_;
}

std::size_t RowQueue::memory_bytes() const {
  std::lock_guard lock(mutex_);
  return memory_bytes_;
}

std::size_t RowQueue::spilled_batches() const {
  std::lock_guard lock(mutex_);
  return spilled_total_;
}

}  // namespace ztx::journal
