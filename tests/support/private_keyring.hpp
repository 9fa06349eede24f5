// Test helper: puts the calling thread into a fresh anonymous session keyring for the lifetime of
// the object, so key-store tests see an empty store and can never reach the user's keyrings.
// Use it with `KeyringTarget::SessionOnly` only. Not thread-safe: construct it on the test's thread.
#pragma once

#include <keyutils.h>

namespace ztx::test {

class PrivateSessionKeyring {
 public:
  PrivateSessionKeyring() : id_(keyctl_join_session_keyring(nullptr)) {}
  PrivateSessionKeyring(const PrivateSessionKeyring&) = delete;
  PrivateSessionKeyring& operator=(const PrivateSessionKeyring&) = delete;
  // Drops the keys the test made; the next helper joins a new keyring anyway.
  ~PrivateSessionKeyring() {
    if (id_ >= 0) keyctl_clear(id_);
  }

  // False when the kernel refused a new session keyring; the test should stop then.
  bool joined() const { return id_ >= 0; }
  key_serial_t id() const { return id_; }

 private:
  key_serial_t id_;
};

}  // namespace ztx::test
