#include "credentials.hpp"

#include <keyutils.h>
#include <string.h>  // explicit_bzero

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace ztx {

namespace {

constexpr std::string_view SERVICE = "ztx";
constexpr std::string_view DESCRIPTION_PREFIX = "ztx-cred:";
constexpr const char* KEY_TYPE = "user";

std::string store_error_text(int error_number) {
  if (error_number == ENOKEY) return std::string(NO_ENTRY_TEXT);
  return fmt::format("Key store failure: {}", std::generic_category().message(error_number));
}

// Links the user's persistent keyring into the session keyring (so keys linked there are found
// by a search of the session) and returns it, or -1 with errno set.
key_serial_t attach_persistent_keyring() {
  return static_cast<key_serial_t>(keyctl_get_persistent(-1, KEY_SPEC_SESSION_KEYRING));
}

// A payload from keyctl_read_alloc, scrubbed before it is freed.
class KeyPayload {
 public:
  KeyPayload() = default;
  KeyPayload(const KeyPayload&) = delete;
  KeyPayload& operator=(const KeyPayload&) = delete;
  ~KeyPayload() {
    if (data_ != nullptr) {
      explicit_bzero(data_, size_);
      std::free(data_);
    }
  }

  // Returns errno on failure.
  int read(key_serial_t key) {
    void* data = nullptr;
    const long size = keyctl_read_alloc(key, &data);
    if (size < 0) return errno;
    data_ = data;
    size_ = static_cast<std::size_t>(size);
    return 0;
  }

  std::string text() const { return std::string(static_cast<const char*>(data_), size_); }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

KeyEntry::KeyEntry(KeyringTarget target, std::string service, std::string name)
    : target_(target), description_(fmt::format("{}{}@{}", DESCRIPTION_PREFIX, name, service)) {}

std::expected<std::string, std::string> KeyEntry::get_secret() const {
  if (target_ == KeyringTarget::SessionAndPersistent) {
    // Without it only keys of this session are found; a store without persistent keyrings
    // still serves whatever the session holds.
    (void)attach_persistent_keyring();
  }
  const long key = keyctl_search(KEY_SPEC_SESSION_KEYRING, KEY_TYPE, description_.c_str(), 0);
  if (key < 0) return std::unexpected(store_error_text(errno));
  KeyPayload payload;
  if (int error = payload.read(static_cast<key_serial_t>(key))) {
    return std::unexpected(store_error_text(error));
  }
  return payload.text();
}

std::expected<void, std::string> KeyEntry::set_secret(std::string_view secret) const {
  // The kernel refuses empty "user" payloads with a bare EINVAL; say why instead.
  if (secret.empty()) return std::unexpected(std::string("Empty secret refused"));
  key_serial_t persistent = -1;
  if (target_ == KeyringTarget::SessionAndPersistent) {
    persistent = attach_persistent_keyring();
    if (persistent < 0) return std::unexpected(store_error_text(errno));
  }
  // Adding a key whose description exists in the keyring updates that key in place.
  const key_serial_t key = add_key(KEY_TYPE, description_.c_str(), secret.data(), secret.size(),
                                   KEY_SPEC_SESSION_KEYRING);
  if (key < 0) return std::unexpected(store_error_text(errno));
  // Linking displaces an older key of the same description from the persistent keyring.
  if (persistent >= 0 && keyctl_link(key, persistent) < 0) {
    return std::unexpected(store_error_text(errno));
  }
  return {};
}

KeyStore::KeyStore(KeyringTarget target) : target_(target) {}

KeyEntry KeyStore::get_entry(std::string_view name) const {
  return KeyEntry(target_, std::string(SERVICE), std::string(name));
}

Result<Credentials> KeyStore::load_credentials() const {
  auto username = get_entry("username").get_secret();
  if (!username) {
    return fail(Error::config(fmt::format("Failed to load username from keyring: {}", username.error())));
  }
  auto password = get_entry("password").get_secret();
  if (!password) {
    return fail(Error::config(fmt::format("Failed to load password from keyring: {}", password.error())));
  }
  return Credentials{std::move(*username), std::move(*password)};
}

Result<void> KeyStore::save_credentials(std::string_view username, std::string_view password) const {
  if (auto saved = get_entry("username").set_secret(username); !saved) {
    return fail(Error::config(fmt::format("Failed to save username to keyring: {}", saved.error())));
  }
  if (auto saved = get_entry("password").set_secret(password); !saved) {
    return fail(Error::config(fmt::format("Failed to save password to keyring: {}", saved.error())));
  }
  return ok();
}

Result<Credentials> load_credentials() { return KeyStore().load_credentials(); }

Result<void> save_credentials(std::string_view username, std::string_view password) {
  return KeyStore().save_credentials(username, password);
}

}  // namespace ztx
