// `ShortText`: a text of any length in 16 bytes — inline up to 15 bytes, which order keys and
// order codes almost always fit, and on the heap beyond. For records kept by the hundred thousand,
// where a `std::string` costs 32 bytes. Move-only; a plain value with no locking of its own.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ztx {

class ShortText {
 public:
  ShortText() = default;
  explicit ShortText(std::string_view text);
  ShortText(ShortText&& other) noexcept;
  ShortText& operator=(ShortText&& other) noexcept;
  ShortText(const ShortText&) = delete;
  ShortText& operator=(const ShortText&) = delete;
  ~ShortText();

  std::string_view view() const;

 private:
  static constexpr std::size_t kBytes = 16;
  static constexpr std::size_t kInline = kBytes - 1;
  static constexpr unsigned char kOnHeap = 0xFF;

  bool on_heap() const { return static_cast<unsigned char>(bytes_[kInline]) == kOnHeap; }
  char* heap() const;
  void release();

  // Inline: the text, then its size in the last byte. On the heap: a pointer to a block holding
  // the size and then the text, and `kOnHeap` in the last byte.
  std::array<char, kBytes> bytes_{};
};

}  // namespace ztx
