/*
 * Decides from the account's paper flag and the configuration whether trading may go ahead,
 * refusing whenever the flag is not known to be true.
 */
#include "account_guard.hpp"

namespace ztx {

Result<void> guard_account(const Account& account, bool allow_live) {
  if (allow_live || account.paper_money == true) return ok();
  return fail(Error::live_account(account.id, account.paper_money));
}

Result<void> guard_session_accounts(const AppState& state, const std::optional<std::string>& target,
                                    bool allow_live) {
  if (allow_live) return ok();
  if (!state.current_account) return fail(Error::live_account("unknown", std::nullopt));
  const Account& current = *state.current_account;
  // Checked before the target, so a paper target cannot make up for a live current account.
  if (auto guarded = guard_account(current, allow_live); !guarded) return guarded;
  if (!target || *target == current.id) return ok();
  const Account* listed = state.account(*target);
  // An unlisted target has no flag to read, so it is refused as unknown.
  if (listed == nullptr) return fail(Error::live_account(*target, std::nullopt));
  return guard_account(*listed, allow_live);
}

}  // namespace ztx
