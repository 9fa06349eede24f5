/*
 * Turns a `Config` and the stored login into editable text, changes that text key by key, and on
 * Enter writes it back. Keys act on whichever field has the focus: typing and Backspace reach its
 * text, while the broker and allow-live fields have no text and are flipped instead. A save runs
 * in stages, from checks through the login, the running configuration and the debug log to the
 * file, and a failing stage leaves the editor open with a message. Only a complete save, or Esc,
 * returns the mode to Normal.
 */
#include "config_editor.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "desk.hpp"
#include "debug_log.hpp"
#include "home.hpp"
#include "termkit/unicode.hpp"
#include "text_edit.hpp"

namespace ztx {

namespace {

using termkit::NamedKey;

// Points into the editor itself, so an edit through the result changes the field directly. Null
// marks the two fields without text, and callers must test for it.
std::string* focused_text(ConfigEditor& editor) {
  switch (editor.field) {
    case ConfigField::Url:
      return &editor.url;
    case ConfigField::Username:
      return &editor.username;
    case ConfigField::Password:
      return &editor.password;
    case ConfigField::Gateway:
      return &editor.gateway;
    case ConfigField::ClientId:
      return &editor.client_id;
    case ConfigField::Account:
      return &editor.account;
    case ConfigField::DebugLog:
      return &editor.debug_log;
    case ConfigField::Broker:
    case ConfigField::AllowLive:
      break;
  }
  return nullptr;
}

void type_char(ConfigEditor& editor, char32_t ch) {
  std::string* text = focused_text(editor);
  if (text == nullptr) {
    // On a field without text, space flips the choice and other characters are dropped.
    if (ch == U' ') toggle_cfg_field(editor);
  } else if (editor.field == ConfigField::ClientId) {
    // No sign can be typed; a negative id from the file stays as it was read.
    if (ch >= U'0' && ch <= U'9') text->push_back(static_cast<char>(ch));
  } else {
    termkit::append_utf8(*text, ch);
  }
}

// A signed 32-bit decimal with an optional sign; nothing for any other text or a value out of
// range.
std::optional<std::int32_t> parse_client_id(std::string_view text) {
  // `from_chars` accepts a minus sign but no plus, so a plus is removed first and "+7" reads as 7.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is no digit and still reports success, so the end is
  // compared too: "12a" gives nothing rather than 12.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Stores the login. The store refuses an empty secret, but only after it has stored the entries
// before it: both are checked first, so a refused login leaves the stored one whole.
Result<void> store_login(const ConfigEditor& editor) {
  const KeyStore store(editor.keyring);
  const std::pair<std::string_view, const std::string&> entries[] = {{"username", editor.username},
                                                                     {"password", editor.password}};
  for (const auto& [name, secret] : entries) {
    if (!secret.empty()) continue;
    // The store's own refusal text; an empty secret never reaches the kernel.
    const auto refused = store.get_entry(name).set_secret(secret);
    return fail(Error::config(fmt::format("Failed to save {} to keyring: {}", name,
                                          refused ? "empty secret" : refused.error())));
  }
  return store.save_credentials(editor.username, editor.password);
}

}  // namespace

// Unset optional settings become empty text. Saving maps an empty account, client id or debug log
// back to unset, so opening and saving does not turn a missing value into an empty one.
ConfigEditor ConfigEditor::from_config(const Config& config, KeyringTarget keyring) {
  ConfigEditor editor;
  editor.keyring = keyring;
  editor.ibkr = config.broker.broker_type == BrokerType::Ibkr;
  editor.url = config.broker.base_url;
  if (auto login = KeyStore(keyring).load_credentials()) {
    editor.username = std::move(login->username);
    editor.password = std::move(login->password);
  }
  editor.gateway = config.broker.gateway_address.value_or("");
  if (config.broker.client_id) editor.client_id = std::to_string(*config.broker.client_id);
  editor.account = config.account.id.value_or("");
  editor.allow_live = config.account.allow_live;
  editor.debug_log = config.tui.debug_log.value_or("");
  return editor;
}

// Both brokers share the ring's ends, Broker and then Account, AllowLive and DebugLog; only the
// middle differs. DXtrade visits Url, Username and Password there, IBKR visits Gateway and
// ClientId. So `ibkr` matters just when leaving Broker forwards or Account backwards, and each
// step has to stay the reverse of the other. The broker can be flipped only while Broker has the
// focus, which keeps the focus off the other broker's fields.
ConfigField next_config_field(ConfigField from, bool ibkr, FocusStep step) {
  using F = ConfigField;
  const bool next = step == FocusStep::Next;
  switch (from) {
    case F::Broker:
      return next ? (ibkr ? F::Gateway : F::Url) : F::DebugLog;
    case F::Url:
      return next ? F::Username : F::Broker;
    case F::Username:
      return next ? F::Password : F::Url;
    case F::Password:
      return next ? F::Account : F::Username;
    case F::Gateway:
      return next ? F::ClientId : F::Broker;
    case F::ClientId:
      return next ? F::Account : F::Gateway;
    case F::Account:
      return next ? F::AllowLive : (ibkr ? F::ClientId : F::Password);
    case F::AllowLive:
      return next ? F::DebugLog : F::Account;
    case F::DebugLog:
      return next ? F::Broker : F::AllowLive;
  }
  return F::Broker;
}

void toggle_cfg_field(ConfigEditor& editor) {
  if (editor.field == ConfigField::Broker) editor.ibkr = !editor.ibkr;
  if (editor.field == ConfigField::AllowLive) editor.allow_live = !editor.allow_live;
}

// Works on trimmed copies, so the editor keeps its text as typed. The username and password are
// not trimmed, since a space can be part of a secret.
void save_config_editor(ConfigEditor& editor, Config& config, Desk& desk, Mode& mode) {
  const std::string url(trim(editor.url));
  const std::string gateway(trim(editor.gateway));
  const std::string account(trim(editor.account));
  const std::string debug_log(trim(editor.debug_log));

  if (editor.ibkr) {
    if (gateway.empty()) {
      editor.message = "Gateway address is required";
      return;
    }
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = gateway;
    // Empty text or a number beyond 32 bits becomes no id and does not stop the save.
    config.broker.client_id = parse_client_id(trim(editor.client_id));
    config.broker.base_url.clear();
  } else {
    if (url.empty()) {
      editor.message = "URL is required";
      return;
    }
    // Comes before the first change to `config`, so a login that cannot be stored leaves the
    // running settings as they were.
    if (auto stored = store_login(editor); !stored) {
      editor.message = "Keyring error: " + stored.error().display();
      return;
    }
    config.broker.broker_type = BrokerType::Dxtrade;
    config.broker.base_url = url;
    // Each branch clears the other broker's connection settings, so the file never carries a
    // gateway beside a URL.
    config.broker.gateway_address.reset();
    config.broker.client_id.reset();
  }
  config.account.id = account.empty() ? std::nullopt : std::optional(account);
  config.account.allow_live = editor.allow_live;
  if (debug_log.empty()) {
    // An open log stays in use until the program ends.
    config.tui.debug_log.reset();
  } else {
    config.tui.debug_log = debug_log;
    init_debug_log(debug_log);
  }
  // Always the default file, even when another was named at start-up: the status names it.
  auto target = default_config_path();
  // A default path that cannot be found is turned into the same kind of error as a failed write.
  // One check then covers both, and `target` surely holds a path once it has passed.
  auto saved = target ? config.save(*target) : std::unexpected(target.error());
  if (!saved) {
    editor.message = "Save error: " + saved.error().display();
    return;
  }
  mode = Mode::Normal;
  const std::string where = path_for_display(*target);
  desk.status = desk.connected() ? fmt::format("Config saved to {} — reconnect to apply", where)
                                 : fmt::format("Config saved to {}", where);
}

void config_editor_key(ConfigEditor& editor, Config& config, Desk& desk, Mode& mode,
                       const termkit::KeyEvent& key) {
  const termkit::KeyCode& code = key.code;
  if (const char32_t* ch = code.ch()) {
    type_char(editor, *ch);
  } else if (code.is(NamedKey::Backspace)) {
    if (std::string* text = focused_text(editor)) pop_utf8(*text);
  } else if (code.is(NamedKey::Left) || code.is(NamedKey::Right)) {
    // The arrows reach text fields too, where the toggle matches neither field and changes
    // nothing.
    toggle_cfg_field(editor);
  } else if (code.is(NamedKey::Tab)) {
    // Going backwards relies on Shift+Tab arriving as Tab with the shift modifier.
    editor.field = next_config_field(editor.field, editor.ibkr,
                                     key.mods.shift() ? FocusStep::Previous : FocusStep::Next);
    editor.message.clear();
  } else if (code.is(NamedKey::Enter)) {
    save_config_editor(editor, config, desk, mode);
  } else if (code.is(NamedKey::Esc)) {
    // Leaves without touching `config`, the key store or the file; the typed text stays in the
    // editor record.
    mode = Mode::Normal;
  }
}

}  // namespace ztx
