// The broker login in the Linux kernel key store: entries "username" and "password" under the
// service `ztx`, kept as "user" keys. Callers: start-up, the configuration editor, the DXtrade login.
// Stateless and safe to call from several threads; every call goes to the kernel. A thread that
// joins another session keyring sees that keyring's keys from then on.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"

namespace ztx {

// Which keyrings a `KeyStore` uses.
enum class KeyringTarget {
  // The program's: keys go into the session keyring and are linked into the user's persistent
  // keyring, which outlives the session (until reboot or a few days unused).
  SessionAndPersistent,
  // The calling thread's session keyring only; tests use it inside a private session keyring.
  SessionOnly,
};

// The text the key store gives for a missing entry.
inline constexpr std::string_view NO_ENTRY_TEXT = "No matching entry found in secure storage";

// One (service, entry name) pair in the store, e.g. ("ztx", "password").
class KeyEntry {
 public:
  KeyEntry(KeyringTarget target, std::string service, std::string name);

  // The key description: a fixed prefix, the entry name, "@", the service ("ztx-cred:password@ztx").
  const std::string& description() const { return description_; }

  // The secret, or the store's error text (NO_ENTRY_TEXT when the entry does not exist).
  std::expected<std::string, std::string> get_secret() const;
  // Replaces the secret; an empty secret is refused.
  std::expected<void, std::string> set_secret(std::string_view secret) const;

 private:
  KeyringTarget target_;
  std::string description_;
};

struct Credentials {
  std::string username;
  std::string password;
};

class KeyStore {
 public:
  explicit KeyStore(KeyringTarget target = KeyringTarget::SessionAndPersistent);

  KeyEntry get_entry(std::string_view name) const;

  // "Failed to load username from keyring: {}" / "Failed to load password from keyring: {}".
  Result<Credentials> load_credentials() const;
  // "Failed to save username to keyring: {}" / "Failed to save password to keyring: {}";
  // the user name stays stored when only the password fails.
  Result<void> save_credentials(std::string_view username, std::string_view password) const;

 private:
  KeyringTarget target_;
};

// The program's store (session keyring linked into the persistent keyring).
Result<Credentials> load_credentials();
Result<void> save_credentials(std::string_view username, std::string_view password);

}  // namespace ztx
