/*
 * Hands out ids in insertion order, each one more than the text's position, which leaves 0 for
 * `kNoString`.
 */
#include "string_table.hpp"

namespace ztx {

StringId StringTable::intern(std::string_view text) {
  if (const auto found = ids_.find(text); found != ids_.end()) return found->second;
  // The key must view this copy, not the caller's text.
  const std::string& kept = texts_.emplace_back(text);
  const auto id = static_cast<StringId>(texts_.size());
  ids_.emplace(std::string_view(kept), id);
  return id;
}

std::string_view StringTable::text(StringId id) const {
  if (id == kNoString) return {};
  return texts_[id - 1];
}

void StringTable::clear() {
  ids_.clear();
  texts_.clear();
}

}  // namespace ztx
