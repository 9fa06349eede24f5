/*
 * Stores a text either inside the object or in one owned heap block, with the last byte telling
 * which. Inline sizes run from 0 to 15, so they cannot be mistaken for the heap mark 0xFF. Moving
 * hands over the bytes and leaves the source empty, so a block has one owner.
 */
#include "short_text.hpp"

#include <cstdint>
#include <cstring>
#include <memory>

namespace ztx {

ShortText::ShortText(std::string_view text) {
  if (text.size() <= kInline) {
    // An empty view's data() may be null: memcpy must not see it.
    if (!text.empty()) std::memcpy(bytes_.data(), text.data(), text.size());
    bytes_[kInline] = static_cast<char>(text.size());
    return;
  }
  const std::uint64_t size = text.size();
  // A 16-character text is the first to need this: 8 bytes of size, then the 16 characters.
  auto block = std::make_unique_for_overwrite<char[]>(sizeof size + size);
  std::memcpy(block.get(), &size, sizeof size);
  std::memcpy(block.get() + sizeof size, text.data(), size);
  char* const owned = block.release();
  std::memcpy(bytes_.data(), &owned, sizeof owned);
  bytes_[kInline] = static_cast<char>(kOnHeap);
}

ShortText::ShortText(ShortText&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = {}; }

ShortText& ShortText::operator=(ShortText&& other) noexcept {
  if (this != &other) {
    release();
    bytes_ = other.bytes_;
    other.bytes_ = {};
  }
  return *this;
}

ShortText::~ShortText() { release(); }

char* ShortText::heap() const {
  char* block = nullptr;
  std::memcpy(&block, bytes_.data(), sizeof block);
  return block;
}

void ShortText::release() {
  if (!on_heap()) return;
  // Owned again for the moment of its release.
  std::unique_ptr<char[]>(heap()).reset();
  bytes_ = {};
}

// An inline view points into the object itself, so moving or destroying the object ends it.
std::string_view ShortText::view() const {
  if (!on_heap()) {
    return {bytes_.data(), static_cast<std::size_t>(static_cast<unsigned char>(bytes_[kInline]))};
  }
  const char* block = heap();
  std::uint64_t size = 0;
  std::memcpy(&size, block, sizeof size);
  return {block + sizeof size, static_cast<std::size_t>(size)};
}

}  // namespace ztx
