#include "termkit/key_decode.hpp"

namespace termkit {
namespace {

Modifiers modifiers_of(int termkey_mods) {
  KeyMod m = KeyMod::None;
  if (termkey_mods & TERMKEY_KEYMOD_SHIFT) m = m | KeyMod::Shift;
  if (termkey_mods & TERMKEY_KEYMOD_CTRL) m = m | KeyMod::Ctrl;
  if (termkey_mods & TERMKEY_KEYMOD_ALT) m = m | KeyMod::Alt;
  return m;
}

std::optional<KeyCode> code_of_sym(TermKeySym sym) {
  switch (sym) {
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL:  // what the Backspace key sends on most terminals
      return NamedKey::Backspace;
    case TERMKEY_SYM_TAB: return NamedKey::Tab;
    case TERMKEY_SYM_ENTER:
    case TERMKEY_SYM_KPENTER:
      return NamedKey::Enter;
    case TERMKEY_SYM_ESCAPE: return NamedKey::Esc;
    case TERMKEY_SYM_SPACE: return KeyCode::Char(U' ');
    case TERMKEY_SYM_UP: return NamedKey::Up;
    case TERMKEY_SYM_DOWN: return NamedKey::Down;
    case TERMKEY_SYM_LEFT: return NamedKey::Left;
    case TERMKEY_SYM_RIGHT: return NamedKey::Right;
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND:  // CSI 1 ~, sent for Home by vt220-style terminals
      return NamedKey::Home;
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT:  // CSI 4 ~, sent for End by vt220-style terminals
      return NamedKey::End;
    case TERMKEY_SYM_INSERT: return NamedKey::Insert;
    case TERMKEY_SYM_DELETE: return NamedKey::Delete;
    case TERMKEY_SYM_PAGEUP: return NamedKey::PageUp;
    case TERMKEY_SYM_PAGEDOWN: return NamedKey::PageDown;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<KeyEvent> decode_key(const TermKeyKey& key) {
  const Modifiers mods = modifiers_of(key.modifiers);
  switch (key.type) {
    case TERMKEY_TYPE_UNICODE: {
      const long cp = key.code.codepoint;
      if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
      return KeyEvent{KeyCode::Char(static_cast<char32_t>(cp)), mods};
    }
    case TERMKEY_TYPE_FUNCTION:
      if (key.code.number < 1 || key.code.number > 255) return std::nullopt;
      return KeyEvent{KeyCode::F(static_cast<uint8_t>(key.code.number)), mods};
    case TERMKEY_TYPE_KEYSYM:
      if (std::optional<KeyCode> code = code_of_sym(key.code.sym)) return KeyEvent{*code, mods};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace termkit
