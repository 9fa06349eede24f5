#include "keys.hpp"

#include "app.hpp"
#include "connect.hpp"

namespace ztx {

KeyOutcome normal_key(App& app, const termkit::KeyEvent& key) {
  if (key.code.is_char(U'q')) return KeyOutcome::Quit;
  if (key.code.is_char(U'c')) {
    if (app.handle || app.connecting) {
      app.status = "Already connected — press d to disconnect";
    } else {
      start_connect(app);
    }
  } else if (key.code.is_char(U'd')) {
    if (app.handle || app.connecting) {
      do_disconnect(app);
    } else {
      app.status = "Not connected";
    }
  }
  return KeyOutcome::Continue;
}

void account_popup_key(App& app, const termkit::KeyEvent& key) {
  if (key.code.is(termkit::NamedKey::Esc) || key.code.is_char(U'q')) app.mode = Mode::Normal;
}

}  // namespace ztx
