#include "config_editor.hpp"

#include "app.hpp"

namespace ztx {

ConfigEditor ConfigEditor::from_config(const Config& config, const KeyStore& store) {
  ConfigEditor editor;
  editor.ibkr = config.broker.broker_type == BrokerType::Ibkr;
  editor.url = config.broker.base_url;
  if (auto login = store.load_credentials()) {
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

ConfigEditor ConfigEditor::from_config(const Config& config) {
  return from_config(config, KeyStore());
}

void config_editor_key(App& app, const termkit::KeyEvent& key) {
  if (key.code.is(termkit::NamedKey::Esc)) app.mode = Mode::Normal;
}

}  // namespace ztx
