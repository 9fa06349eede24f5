// `StringTable`: each distinct text once, named by a small id. The session's orders keep their
// symbols, sides, types, statuses, accounts and times in force as ids into one table, since a day
// of orders repeats a handful of each. Texts stay until `clear`; the views it hands out stay valid
// until then. Not synchronized: owned by one thread (the session's orders: the event loop).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ztx {

// 0 names no text (an absent field); every interned text has an id from 1.
using StringId = std::uint32_t;
inline constexpr StringId kNoString = 0;

class StringTable {
 public:
  StringTable() = default;
  // The index points into the texts, so a copy would point into the original.
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;
  StringTable(StringTable&&) noexcept = default;
  StringTable& operator=(StringTable&&) noexcept = default;

  // The id of `text`, added when new.
  StringId intern(std::string_view text);
  // The text of an id from `intern`; empty for `kNoString`.
  std::string_view text(StringId id) const;
  std::size_t size() const { return texts_.size(); }
  void clear();

 private:
  // A deque never moves its elements, so the index's views into them stay valid as it grows.
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, StringId> ids_;
};

}  // namespace ztx
