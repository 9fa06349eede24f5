// The session's view of its journal's health: the header mark and the redraw when it changes.
#include "session.hpp"

namespace ztx {

std::optional<std::string> Session::journal_mark() const {
  if (!journal_) return std::nullopt;
  return ztx::journal_mark(journal_->health());
}

bool Session::journal_changed() {
  if (!journal_) return false;
  const std::uint64_t changes = journal_->health().changes;
  if (changes == journal_changes_seen_) return false;
  journal_changes_seen_ = changes;
  return true;
}

}  // namespace ztx
