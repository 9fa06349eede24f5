// `TextIndex`: finds a record by a text it holds (its key, its order code). An open-addressing
// table of record numbers, 4 bytes a slot at most half full, for containers of a hundred thousand
// records where a node-based map costs about 100 bytes a record. The texts stay in the records:
// each call takes `text_of(number)`, which must give the text a record was indexed under for as
// long as it is indexed. Not synchronized: owned with its records by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ztx {

class TextIndex {
 public:
  // The record indexed under `text`, if any.
  template <class TextOf>
  std::optional<std::uint32_t> find(std::string_view text, const TextOf& text_of) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t i = home(text);; i = next(i)) {
      if (slots_[i] == kEmpty) return std::nullopt;
      const std::uint32_t number = slots_[i] - 1;
      if (text_of(number) == text) return number;
    }
  }

  // Indexes record `number` under its text, which no other record is indexed under.
  template <class TextOf>
  void insert(std::uint32_t number, const TextOf& text_of) {
    if ((count_ + 1) * 2 > slots_.size()) grow(text_of);
    place(number, text_of);
    ++count_;
  }

  // Takes record `number`, which is indexed, out of the index.
  template <class TextOf>
  void erase(std::uint32_t number, const TextOf& text_of) {
    std::size_t hole = home(text_of(number));
    while (slots_[hole] != number + 1) hole = next(hole);
    // Backward shift: each record after the hole in its run moves into the hole unless its home
    // lies cyclically after the hole, so that every record stays reachable from its home.
    for (std::size_t i = next(hole); slots_[i] != kEmpty; i = next(i)) {
      const std::size_t wanted = home(text_of(slots_[i] - 1));
      const bool stays = hole <= i ? (hole < wanted && wanted <= i) : (hole < wanted || wanted <= i);
      if (stays) continue;
      slots_[hole] = slots_[i];
      hole = i;
    }
    slots_[hole] = kEmpty;
    --count_;
  }

  std::size_t size() const { return count_; }
  void clear() {
    slots_.clear();
    count_ = 0;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0;  // slots hold a record's number + 1

  std::size_t home(std::string_view text) const {
    return std::hash<std::string_view>{}(text) & (slots_.size() - 1);
  }
  std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }

  template <class TextOf>
  void place(std::uint32_t number, const TextOf& text_of) {
    std::size_t i = home(text_of(number));
    while (slots_[i] != kEmpty) i = next(i);
    slots_[i] = number + 1;
  }

  template <class TextOf>
  void grow(const TextOf& text_of) {
    std::vector<std::uint32_t> old(slots_.empty() ? 16 : slots_.size() * 2, kEmpty);
    old.swap(slots_);
    for (const std::uint32_t slot : old) {
      if (slot != kEmpty) place(slot - 1, text_of);
    }
  }

  std::vector<std::uint32_t> slots_;  // a power of two in size, or empty
  std::size_t count_ = 0;
};

}  // namespace ztx
