/*
 * Checks the configuration editor at two levels. The focus order is a plain function, tested from
 * a table. The rest runs on a fixture that opens the editor from the app's configuration, changes
 * its fields by key presses or directly, and presses Enter or Esc. What a save did is then read
 * back from four places: the running configuration, the file under the temporary HOME, the session
 * keyring and the status or message text. `open` has to come after the test has set up the
 * configuration and keyring, as the editor takes its values from them at that moment.
 */
#include "config_editor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/private_keyring.hpp"
#include "tui/fake_broker.hpp"

namespace ztx {
namespace {

namespace fs = std::filesystem;
using testing::settle;
using termkit::KeyMod;
using termkit::NamedKey;
using testing::press;
using F = ConfigField;

// One starting field and where focus lands from it, forwards and backwards. The `dx` results
// belong to the flag false (DXtrade), the `ib` results to true (IBKR).
struct FocusCase {
  ConfigField from;
  ConfigField next_dx;
  ConfigField next_ib;
  ConfigField prev_dx;
  ConfigField prev_ib;
};

// From Broker, Next goes to Url for DXtrade but to Gateway for IBKR; from Account, Previous goes
// to Password or to ClientId. The ends wrap: DebugLog leads on to Broker, and Broker back to
// DebugLog.
TEST(ConfigEditorFocus, TabSkipsTheFieldsOfTheBrokerNotChosen) {
  // Rows also start on fields the chosen broker does not use. Focus there still has a defined way
  // out: Url under IBKR goes on to Username.
  const FocusCase cases[] = {
      {F::Broker, F::Url, F::Gateway, F::DebugLog, F::DebugLog},
      {F::Url, F::Username, F::Username, F::Broker, F::Broker},
      {F::Username, F::Password, F::Password, F::Url, F::Url},
      {F::Password, F::Account, F::Account, F::Username, F::Username},
      {F::Gateway, F::ClientId, F::ClientId, F::Broker, F::Broker},
      {F::ClientId, F::Account, F::Account, F::Gateway, F::Gateway},
      {F::Account, F::AllowLive, F::AllowLive, F::Password, F::ClientId},
      {F::AllowLive, F::DebugLog, F::DebugLog, F::Account, F::Account},
      {F::DebugLog, F::Broker, F::Broker, F::AllowLive, F::AllowLive},
  };
  for (const FocusCase& c : cases) {
    // The field's number goes into the failure message, to tell which row of the table failed.
    const int from = static_cast<int>(c.from);
    EXPECT_EQ(next_config_field(c.from, false, FocusStep::Next), c.next_dx) << from;
    EXPECT_EQ(next_config_field(c.from, true, FocusStep::Next), c.next_ib) << from;
    EXPECT_EQ(next_config_field(c.from, false, FocusStep::Previous), c.prev_dx) << from;
    EXPECT_EQ(next_config_field(c.from, true, FocusStep::Previous), c.prev_ib) << from;
  }
}

// Every test gets an empty private session keyring and a fresh HOME, so saves land in a
// temporary default configuration path.
class ConfigEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without the
    // private keyring.
    ASSERT_TRUE(keyring_.joined());
    // Process id and test name keep test processes running side by side out of each other's
    // directories. Leftovers under the same name are removed before use.
    home_ = fs::temp_directory_path() /
            ("ztx-editor-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    // Copied into a string before `setenv`, which may invalidate the pointer `getenv` gave.
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    ::setenv("HOME", home_.c_str(), 1);
    // `FakeSession` starts out connected; the tests here start without a session. Ending it
    // records a "disconnect" on the fake broker, which a test that inspects `calls` has to clear
    // first.
    app.desk.session.end();
    app.mode = Mode::ConfigPopup;
  }
  void TearDown() override {
    // An empty `old_home_` means HOME was not set before, so it is unset again instead of being
    // left on the deleted directory.
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(home_);
  }

  fs::path config_file() const { return home_ / ".config" / "ztx" / "config.toml"; }
  KeyStore store() const { return KeyStore(KeyringTarget::SessionOnly); }
  // Calls the editor's own handler, not `dispatch_key`, and does not settle.
  void key(NamedKey k, termkit::Modifiers mods = {}) { config_editor_key(app.config_editor, app.config, app.desk, app.mode, press(k, mods)); }
  // Sends one key press per byte, so the text must be plain ASCII.
  void type(std::string_view text) {
    for (char c : text) config_editor_key(app.config_editor, app.config, app.desk, app.mode, press(static_cast<char32_t>(c)));
    settle(app);
  }
  // Assigns into the app's editor, so the `editor` reference stays good, while unsaved edits and
  // the old focus are replaced.
  void open() { editor = ConfigEditor::from_config(app.config, KeyringTarget::SessionOnly); }

  test::PrivateSessionKeyring keyring_;
  fs::path home_;
  std::optional<std::string> old_home_;
  testing::FakeSession session;
  // References into `session`, and `editor` into `app`: members are initialised in declaration
  // order, so these must stay below it and in this order.
  App& app = session.app;
  ConfigEditor& editor = app.config_editor;
};

TEST_F(ConfigEditorTest, FromConfigReadsTheConfigAndTheKeyring) {
  app.config.broker.broker_type = BrokerType::Ibkr;
  app.config.broker.gateway_address = "127.0.0.1:4002";
  app.config.broker.client_id = -1;
  app.config.account = {"ACC-1", true};
  app.config.tui.debug_log = "~/ztx.log";
  open();
  EXPECT_TRUE(editor.ibkr);
  EXPECT_EQ(editor.gateway, "127.0.0.1:4002");
  EXPECT_EQ(editor.client_id, "-1");
  EXPECT_EQ(editor.account, "ACC-1");
  EXPECT_TRUE(editor.allow_live);
  EXPECT_EQ(editor.debug_log, "~/ztx.log");
  EXPECT_EQ(editor.username, "") << "no login stored";
  EXPECT_EQ(editor.field, F::Broker);

  // The login is read when the editor is built, so storing one shows only after opening again.
  ASSERT_TRUE(store().save_credentials("alice", "s3cret"));
  open();
  EXPECT_EQ(editor.username, "alice");
  EXPECT_EQ(editor.password, "s3cret");
}

TEST_F(ConfigEditorTest, KeysFollowTheRulesOfEachField) {
  open();
  type("x");
  EXPECT_FALSE(editor.ibkr) << "characters other than space do nothing on a choice";
  type(" ");
  EXPECT_TRUE(editor.ibkr);
  key(NamedKey::Left);
  EXPECT_FALSE(editor.ibkr);
  // Back to IBKR, so that the Tab below leads to Gateway and not to Url.
  key(NamedKey::Right);
  key(NamedKey::Tab);
  EXPECT_EQ(editor.field, F::Gateway);
  type("host 1");
  key(NamedKey::Backspace);
  EXPECT_EQ(editor.gateway, "host ");
  key(NamedKey::Tab);
  type("12 a-3");
  EXPECT_EQ(editor.client_id, "123") << "only digits reach the client id";
  editor.message = "old message";
  key(NamedKey::BackTab);
  EXPECT_EQ(editor.field, F::ClientId) << "back-tab does nothing";
  EXPECT_EQ(editor.message, "old message");
  key(NamedKey::Tab, KeyMod::Shift);
  EXPECT_EQ(editor.field, F::Gateway);
  EXPECT_TRUE(editor.message.empty()) << "Tab clears the message";
  editor.field = F::AllowLive;
  type("y");
  key(NamedKey::Backspace);
  EXPECT_FALSE(editor.allow_live);
  type(" ");
  EXPECT_TRUE(editor.allow_live);
  // The editor holds IBKR and live trading by now, so an unchanged configuration proves that Esc
  // dropped real edits.
  key(NamedKey::Esc);
  EXPECT_EQ(app.mode, Mode::Normal);
  EXPECT_EQ(app.config.broker.broker_type, BrokerType::Dxtrade) << "Esc saves nothing";
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(ConfigEditorTest, SavingIbkrWritesTheDefaultFileAndLeavesTheKeyringAlone) {
  app.config.broker.base_url = "https://dx.example.test";
  open();
  editor.ibkr = true;
  key(NamedKey::Enter);
  EXPECT_EQ(editor.message, "Gateway address is required");
  EXPECT_EQ(app.config.broker.broker_type, BrokerType::Dxtrade);

  // Each value is changed on saving: the gateway loses its outer blanks, 99999999999 is too large
  // for a 32-bit integer and becomes no client id, and an account of blanks becomes no account.
  editor.gateway = " 127.0.0.1:4002 ";
  editor.client_id = "99999999999";
  editor.account = "  ";
  key(NamedKey::Enter);
  EXPECT_EQ(app.desk.status, "Config saved to ~/.config/ztx/config.toml");
  EXPECT_EQ(app.mode, Mode::Normal);
  EXPECT_EQ(app.config.broker.broker_type, BrokerType::Ibkr);
  EXPECT_EQ(app.config.broker.gateway_address, "127.0.0.1:4002");
  EXPECT_EQ(app.config.broker.client_id, std::nullopt) << "out of range";
  EXPECT_EQ(app.config.broker.base_url, "");
  EXPECT_EQ(app.config.account.id, std::nullopt);
  auto written = load_config(config_file());
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, app.config);
  EXPECT_FALSE(store().load_credentials()) << "the keyring was not touched";
}

// Typing drops a minus sign, but one loaded from the configuration must pass: -1 becomes the text
// "-1" and is read back as -1.
TEST_F(ConfigEditorTest, ANegativeClientIdSurvivesARoundTrip) {
  app.config.broker.broker_type = BrokerType::Ibkr;
  app.config.broker.gateway_address = "gw:1";
  app.config.broker.client_id = -1;
  open();
  key(NamedKey::Enter);
  EXPECT_EQ(app.config.broker.client_id, -1);
}

TEST_F(ConfigEditorTest, SavingDxtradeStoresTheLoginAndDropsTheGateway) {
  app.config.broker.broker_type = BrokerType::Ibkr;
  app.config.broker.gateway_address = "gw:1";
  app.config.broker.client_id = 7;
  open();
  editor.ibkr = false;
  key(NamedKey::Enter);
  EXPECT_EQ(editor.message, "URL is required");

  // The URL is trimmed on saving, the password is not: its blanks may be part of it.
  editor.url = " https://dx.example.test ";
  editor.username = "alice";
  editor.password = " pass word ";
  editor.account = "ACC-2";
  editor.debug_log = (home_ / "logs" / "debug.log").string();
  // With a session running, the status gains "reconnect to apply"; the IBKR save above, without
  // one, does not.
  session.app.desk.session.take_over(session.broker, std::nullopt, AppState{}, "fake");
  session.broker->calls.clear();  // the fixture's disconnect
  key(NamedKey::Enter);
  EXPECT_EQ(app.desk.status, "Config saved to ~/.config/ztx/config.toml — reconnect to apply");
  EXPECT_EQ(app.config.broker.base_url, "https://dx.example.test");
  EXPECT_EQ(app.config.broker.gateway_address, std::nullopt);
  EXPECT_EQ(app.config.broker.client_id, std::nullopt);
  EXPECT_EQ(app.config.account.id, "ACC-2");
  EXPECT_EQ(app.config.tui.debug_log, editor.debug_log);
  EXPECT_TRUE(fs::exists(home_ / "logs" / "debug.log")) << "the debug log opens at once";
  auto login = store().load_credentials();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->password, " pass word ") << "the login is stored exactly as typed";
  EXPECT_TRUE(session.broker->calls.empty()) << "the session is left alone";
}

TEST_F(ConfigEditorTest, AHalfTypedLoginTouchesNothing) {
  ASSERT_TRUE(store().save_credentials("old-user", "old-pass"));
  // A URL is needed to get past the "URL is required" check and reach the keyring.
  app.config.broker.base_url = "https://dx.example.test";
  open();
  const Config before = app.config;
  const std::string refused =
      "Keyring error: config error: Failed to save {} to keyring: Empty secret refused";
  const std::pair<std::string, std::string> logins[] = {{"new-user", ""}, {"", "new-pass"}};
  // One half is missing in each round, and the message names the empty one. The old login must
  // survive both rounds, so a save that wrote the new username before refusing the empty password
  // would fail here.
  for (const auto& [username, password] : logins) {
    editor.username = username;
    editor.password = password;
    key(NamedKey::Enter);
    EXPECT_EQ(editor.message,
              fmt::format(fmt::runtime(refused), username.empty() ? "username" : "password"));
  }
  EXPECT_EQ(app.mode, Mode::ConfigPopup);
  EXPECT_EQ(app.config, before);
  EXPECT_FALSE(fs::exists(config_file()));
  auto login = store().load_credentials();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, "old-user");
  EXPECT_EQ(login->password, "old-pass");
}

// Together with the half-typed login this fixes the order of a save: a keyring refusal leaves the
// running configuration as it was, while a file error comes after the configuration has changed.
TEST_F(ConfigEditorTest, AFileThatCannotBeWrittenKeepsTheEditorOpen) {
  // A file where the configuration directory should be.
  std::ofstream(home_ / ".config") << "not a directory";
  open();
  editor.ibkr = true;
  editor.gateway = "gw:1";
  editor.allow_live = true;
  key(NamedKey::Enter);
  EXPECT_TRUE(editor.message.starts_with("Save error: ")) << editor.message;
  EXPECT_EQ(app.mode, Mode::ConfigPopup);
  EXPECT_TRUE(app.config.account.allow_live) << "the running configuration has the change";
}

}  // namespace
}  // namespace ztx
