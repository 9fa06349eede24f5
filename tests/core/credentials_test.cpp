/*
 * Checks how a login is kept in the kernel keyring: what is stored, under which names, and which
 * errors come back. Saving writes the user name and then the password as two separate entries, and
 * loading asks for them in the same order, so a failure names the first entry in trouble and a
 * save can end half done. Errors are compared as displayed text, which pins the wording the user
 * sees.
 */
#include "credentials.hpp"

#include <keyutils.h>

#include <string>

#include <gtest/gtest.h>

#include "support/private_keyring.hpp"

namespace ztx {
namespace {

// What the trader sees for a configuration error with this text.
std::string shown_config_error(std::string_view text) { return "config error: " + std::string(text); }

// Every test runs in its own empty session keyring and never reaches the persistent keyring.
class KeyStoreTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test writes keys when the
  // private keyring could not be joined.
  void SetUp() override { ASSERT_TRUE(keyring_.joined()) << "cannot join a private session keyring"; }

  // Declared before the store so that the session keyring is already joined when the store is
  // built, and outlives it.
  test::PrivateSessionKeyring keyring_;
  KeyStore store_{KeyringTarget::SessionOnly};
};

TEST_F(KeyStoreTest, SavedLoginLoadsBackExactly) {
  // The space, quote and non-ASCII letter show that the bytes are stored without escaping or
  // trimming.
  ASSERT_TRUE(store_.save_credentials("alice@example.test", "pä ss\"word"));
  auto login = store_.load_credentials();
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ(login->username, "alice@example.test");
  EXPECT_EQ(login->password, "pä ss\"word");
}

TEST_F(KeyStoreTest, EntriesAreUserKeysInTheSessionKeyringNamedByServiceAndEntry) {
  ASSERT_TRUE(store_.save_credentials("alice", "secret"));
  EXPECT_EQ(store_.get_entry("username").description(), "ztx-cred:username@ztx");
  for (const char* description : {"ztx-cred:username@ztx", "ztx-cred:password@ztx"}) {
    // keyctl_search gives the key's serial number, or -1 when there is no such key.
    EXPECT_GE(keyctl_search(keyring_.id(), "user", description, 0), 0) << description;
  }
}

TEST_F(KeyStoreTest, MissingEntriesNameTheFirstOneThatIsMissing) {
  auto fresh = store_.load_credentials();
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().display(), shown_config_error("Failed to load username from keyring: No matching entry "
                                         "found in secure storage"));

  // With the user name alone in place, loading gets one step further and reports the password.
  ASSERT_TRUE(store_.get_entry("username").set_secret("alice"));
  auto half = store_.load_credentials();
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().display(), shown_config_error("Failed to load password from keyring: No matching entry "
                                        "found in secure storage"));
}

TEST_F(KeyStoreTest, SavingAgainReplacesTheLogin) {
  // The first values are the longer ones, so a leftover tail would show up in the comparison.
  ASSERT_TRUE(store_.save_credentials("first-user", "a much longer first password"));
  ASSERT_TRUE(store_.save_credentials("second", "pw2"));
  auto login = store_.load_credentials();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "second");
  EXPECT_EQ(login->password, "pw2");
}

TEST_F(KeyStoreTest, EmptySecretsAreRefusedWithTheMatchingText) {
  auto no_user = store_.save_credentials("", "pw");
  ASSERT_FALSE(no_user);
  EXPECT_EQ(no_user.error().display(), shown_config_error("Failed to save username to keyring: Empty secret refused"));

  auto no_password = store_.save_credentials("bob", "");
  ASSERT_FALSE(no_password);
  EXPECT_EQ(no_password.error().display(), shown_config_error("Failed to save password to keyring: Empty secret refused"));
  // The user name saved before the password failed stays stored.
  EXPECT_EQ(store_.get_entry("username").get_secret(), "bob");
}

}  // namespace
}  // namespace ztx
