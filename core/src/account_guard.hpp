// The live-account guard: orders go to paper accounts only, unless the configuration allows live
// trading. An account whose paper flag is unknown counts as live. Pure functions; safe anywhere.
#pragma once

#include <optional>
#include <string>

#include "error.hpp"
#include "state.hpp"
#include "records.hpp"

namespace ztx {

// `LiveAccount` for a live (or unknown) account when live trading is not allowed.
Result<void> guard_account(const Account& account, bool allow_live);

// The guard for a session about to trade on `target` (none: the current account): the current
// account and the target, which must be one of the login's accounts, both pass `guard_account`.
// With no current account at all the session is refused.
Result<void> guard_session_accounts(const AppState& state, const std::optional<std::string>& target,
                                    bool allow_live);

}  // namespace ztx
