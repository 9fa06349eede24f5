#include "debug_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>

#include "home.hpp"

namespace ztx {

namespace {

// An append-only descriptor (or none), closed with its owner or when replaced. No optional around
// it: g++ 12 at -O3 takes the optional's reset for a close of an uninitialised descriptor.
class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() { reset(); }

  // Closes the descriptor held, if any, and holds `fd` (-1: none) instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// DEBUG_LOG: the one process-wide debug log slot. The mutex guards `file`; it is held for the
// whole of each write so lines never interleave.
struct DebugLogSlot {
  std::mutex mutex;
  LogFile file;
};

DebugLogSlot& DEBUG_LOG() {
  static DebugLogSlot slot;
  return slot;
}

}  // namespace

std::string expand_home(std::string_view path) {
  if (!path.starts_with("~/")) return std::string(path);
  std::string out = home_dir_or_dot();
  out += '/';
  out += path.substr(2);
  return out;
}

void init_debug_log(std::string_view path) {
  const std::filesystem::path file = expand_home(path);
  if (file.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
  }
  // The log holds account and order data: a new one is for its owner's eyes only.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  auto& slot = DEBUG_LOG();
  std::lock_guard lock(slot.mutex);
  slot.file.reset(fd);
}

void debug_line(std::string_view line) {
  auto& slot = DEBUG_LOG();
  std::lock_guard lock(slot.mutex);
  if (!slot.file.is_open()) return;
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  // One request for the whole line; a short or failed write is not retried, so a line is never
  // split by another process appending to the same file.
  ssize_t written;
  do {
    written = ::write(slot.file.fd(), buffer.data(), buffer.size());
  } while (written < 0 && errno == EINTR);
}

std::string plain_number(double value) {
  char buffer[400];  // the longest fixed form of a double is 309 digits plus sign and fraction
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", value);
  return std::string(buffer, end);
}

}  // namespace ztx
