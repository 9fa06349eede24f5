// Backend: where rendered frames go and where the screen size comes from. FdBackend talks to
// a terminal descriptor (TIOCGWINSZ, write(2)); TestBackend records bytes for tests and
// benchmarks. One thread at a time per backend.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "termkit/rect.hpp"
#include "termkit/result.hpp"

namespace termkit {

class Backend {
 public:
  virtual ~Backend() = default;
  // The current screen size in cells.
  virtual Result<Size> size() = 0;
  // Writes one frame's bytes; called once per flushed frame.
  virtual Result<void> write(std::string_view bytes) = 0;
};

// A terminal behind a descriptor it does not own.
class FdBackend final : public Backend {
 public:
  explicit FdBackend(int fd) : fd_(fd) {}
  Result<Size> size() override;
  // One write(2) for the whole frame, repeated only for a partial write or EINTR.
  Result<void> write(std::string_view bytes) override;

 private:
  int fd_;
};

// Records everything written; the size is whatever the test sets.
class TestBackend final : public Backend {
 public:
  explicit TestBackend(Size size) : size_(size) {}
  Result<Size> size() override { return size_; }
  Result<void> write(std::string_view bytes) override {
    output_.append(bytes);
    ++writes_;
    return {};
  }

  void set_size(Size s) { size_ = s; }
  const std::string& output() const { return output_; }
  // Returns what was written since the last call and forgets it.
  std::string take_output() { return std::exchange(output_, {}); }
  std::size_t writes() const { return writes_; }

 private:
  Size size_;
  std::string output_;
  std::size_t writes_ = 0;
};

}  // namespace termkit
