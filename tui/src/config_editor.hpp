// The configuration editor: its record (`ConfigEditor`, drawn by the screen), building it from a
// `Config` and the key store, its key handler, and saving into the key store, the running
// `Config`, the debug log and the configuration file. Called at start-up, by the Esc key and by
// the event loop in `ConfigPopup` mode. Main thread only, as part of the `App`.
#pragma once

#include <cstdint>
#include <string>

#include "config.hpp"
#include "credentials.hpp"
#include "mode.hpp"
#include "termkit/keys.hpp"

namespace ztx {

struct Desk;

// The nine fields by number; the focus order skips the other broker's fields.
enum class ConfigField : std::uint8_t {
  Broker = 0,
  Url = 1,
  Username = 2,
  Password = 3,
  Gateway = 4,
  ClientId = 5,
  Account = 6,
  AllowLive = 7,
  DebugLog = 8,
};

// Which way Tab moves the focus.
enum class FocusStep : std::uint8_t { Next, Previous };

struct ConfigEditor {
  bool ibkr = false;
  std::string url;
  std::string username;
  std::string password;
  std::string gateway;
  std::string client_id;
  std::string account;
  bool allow_live = false;
  std::string debug_log;
  std::string message;
  ConfigField field = ConfigField::Broker;
  // The key store the login is read from and saved to; kept when the editor is rebuilt.
  KeyringTarget keyring = KeyringTarget::SessionAndPersistent;

  // Filled from `config` and the login in the key store `keyring` (both login texts empty when
  // it cannot be read; nothing is reported).
  static ConfigEditor from_config(const Config& config,
                                  KeyringTarget keyring = KeyringTarget::SessionAndPersistent);
};

// Handles one key press while the editor is open (`mode` ConfigPopup; Esc or a save closes it).
void config_editor_key(ConfigEditor& editor, Config& config, Desk& desk, Mode& mode,
                       const termkit::KeyEvent& key);

// Flips the broker on field 0 and allow-live on field 7; nothing on other fields.
void toggle_cfg_field(ConfigEditor& editor);

// The field Tab moves to from `from` for the chosen broker.
ConfigField next_config_field(ConfigField from, bool ibkr, FocusStep step);

// Enter: checks the editor, stores the login (DXtrade), updates the running `Config` and the
// debug log, and writes the configuration file to its default path, which the status names.
// The status line (on `desk`) names the file; `mode` returns to Normal.
void save_config_editor(ConfigEditor& editor, Config& config, Desk& desk, Mode& mode);

}  // namespace ztx
