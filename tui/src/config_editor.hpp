// The configuration editor: its record (`ConfigEditor`, drawn by the screen), building it from a
// `Config` and the key store, and its key handler. Main thread only, as part of the `App`.
#pragma once

#include <cstdint>
#include <string>

#include "config.hpp"
#include "credentials.hpp"
#include "termkit/keys.hpp"

namespace ztx {

struct App;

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

  // Filled from `config` and the login in `store` (empty login texts when it cannot be read).
  static ConfigEditor from_config(const Config& config, const KeyStore& store);
  // The same with the program's key store.
  static ConfigEditor from_config(const Config& config);
};

// Handles one key press while the editor is open.
void config_editor_key(App& app, const termkit::KeyEvent& key);

}  // namespace ztx
