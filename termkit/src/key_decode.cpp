#include "termkit/key_decode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace termkit {
namespace {

constexpr unsigned char kEsc = 0x1b;
constexpr std::string_view kPasteEnd = "\x1b[201~";

// What the front of the buffer holds.
struct Token {
  std::size_t length = 0;  // 0: the start of a sequence that more bytes may complete
  std::optional<KeyEvent> key;  // nothing: read and dropped
  bool opens_paste = false;
};

// The token a sequence cut short stands for once its wait is over; until then, none.
Token cut_short(Token timed_out, SequenceEnd end) {
  return end == SequenceEnd::MayFollow ? Token{} : timed_out;
}

Token dropped(std::size_t length) { return Token{length, std::nullopt}; }

Token key_token(std::size_t length, KeyEvent key) { return Token{length, key}; }

// A byte below 0x20, or DEL, as the key that sends it. Ctrl+letter arrives as the letter with
// Ctrl; Backspace sends DEL on most terminals and 0x08 on some.
KeyEvent control_key(unsigned char b) {
  switch (b) {
    case 0x00: return {KeyCode::Char(U' '), KeyMod::Ctrl};
    case 0x08:
    case 0x7f: return {NamedKey::Backspace, {}};
    case 0x09: return {NamedKey::Tab, {}};
    case 0x0d: return {NamedKey::Enter, {}};
    case kEsc: return {NamedKey::Esc, {}};
    default: break;
  }
  const char32_t base = b <= 0x1a ? 0x60 : 0x40;  // Ctrl+letter as the lower-case letter
  return {KeyCode::Char(base + b), KeyMod::Ctrl};
}

// The key for a code point reported inside a sequence (CSI u, CSI 27;m;c ~).
std::optional<KeyEvent> codepoint_key(std::uint32_t cp, Modifiers mods) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0)) {
    return std::nullopt;
  }
  if (cp < 0x20 || cp == 0x7f) {
    KeyEvent key = control_key(static_cast<unsigned char>(cp));
    key.mods = key.mods.with(mods.bits);
    return key;
  }
  // A character already says whether Shift made it ("C", "!"), as it does when typed plainly.
  return KeyEvent{KeyCode::Char(cp), cp == U' ' ? mods : mods.without(KeyMod::Shift)};
}

// xterm's modifier parameter: 1 + a bit set of Shift 1, Alt 2, Ctrl 4 and Meta 8 (read as Alt).
Modifiers modifier_param(std::uint32_t m) {
  if (m <= 1) return {};
  const std::uint32_t bits = m - 1;
  KeyMod mods = KeyMod::None;
  if (bits & 1) mods = mods | KeyMod::Shift;
  if (bits & (2 | 8)) mods = mods | KeyMod::Alt;
  if (bits & 4) mods = mods | KeyMod::Ctrl;
  return mods;
}

// The keys CSI and SS3 sequences end in a letter for (xterm, tmux, screen, rxvt).
std::optional<KeyCode> letter_key(unsigned char final_byte) {
  switch (final_byte) {
    case 'A': return NamedKey::Up;
    case 'B': return NamedKey::Down;
    case 'C': return NamedKey::Right;
    case 'D': return NamedKey::Left;
    case 'H': return NamedKey::Home;
    case 'F': return NamedKey::End;
    case 'Z': return NamedKey::Tab;  // with Shift: the terminals we read have no back-tab key
    case 'P': return KeyCode::F(1);
    case 'Q': return KeyCode::F(2);
    case 'R': return KeyCode::F(3);
    case 'S': return KeyCode::F(4);
    default: return std::nullopt;
  }
}

// The keys of CSI n ~ (vt220 editing keys and function keys).
std::optional<KeyCode> tilde_key(std::uint32_t n) {
  struct Entry {
    std::uint8_t number;
    KeyCode code;
  };
  static constexpr std::array<Entry, 28> kTable = {{
      {1, NamedKey::Home},    {2, NamedKey::Insert}, {3, NamedKey::Delete},
      {4, NamedKey::End},     {5, NamedKey::PageUp}, {6, NamedKey::PageDown},
      {7, NamedKey::Home},    {8, NamedKey::End},    {11, KeyCode::F(1)},
      {12, KeyCode::F(2)},    {13, KeyCode::F(3)},   {14, KeyCode::F(4)},
      {15, KeyCode::F(5)},    {17, KeyCode::F(6)},   {18, KeyCode::F(7)},
      {19, KeyCode::F(8)},    {20, KeyCode::F(9)},   {21, KeyCode::F(10)},
      {23, KeyCode::F(11)},   {24, KeyCode::F(12)},  {25, KeyCode::F(13)},
      {26, KeyCode::F(14)},   {28, KeyCode::F(15)},  {29, KeyCode::F(16)},
      {31, KeyCode::F(17)},   {32, KeyCode::F(18)},  {33, KeyCode::F(19)},
      {34, KeyCode::F(20)},
  }};
  for (const Entry& e : kTable) {
    if (e.number == n) return e.code;
  }
  return std::nullopt;
}

// The numeric parameters of a key sequence: up to four fields of digits separated by ';'.
// Anything else (private markers such as ? and <, sub-parameters) makes it no key sequence.
struct Params {
  std::array<std::uint32_t, 4> value{};
  std::size_t count = 0;
};

std::optional<Params> parse_params(std::string_view text) {
  Params p;
  if (text.empty()) return p;
  p.count = 1;
  for (const char c : text) {
    if (c == ';') {
      if (p.count == p.value.size()) return std::nullopt;
      ++p.count;
    } else if (c >= '0' && c <= '9') {
      std::uint32_t& v = p.value[p.count - 1];
      v = std::min<std::uint32_t>(v * 10 + static_cast<std::uint32_t>(c - '0'), 0xFFFFFF);
    } else {
      return std::nullopt;
    }
  }
  return p;
}

// The key a complete CSI sequence without intermediate bytes stands for, if any.
Token csi_key(std::size_t length, std::string_view params, unsigned char final_byte) {
  const std::optional<Params> p = parse_params(params);
  if (!p) return dropped(length);
  const std::uint32_t first = p->count > 0 ? p->value[0] : 0;
  const Modifiers mods = modifier_param(p->count > 1 ? p->value[1] : 0);
  if (final_byte == '~') {
    if (first == 200) return Token{length, std::nullopt, true};
    if (first == 27 && p->count == 3) {  // xterm's modifyOtherKeys: 27 ; modifiers ; code point
      return Token{length, codepoint_key(p->value[2], mods)};
    }
    const std::optional<KeyCode> code = tilde_key(first);
    if (!code || p->count > 2) return dropped(length);
    return key_token(length, {*code, mods});
  }
  if (final_byte == 'u') {  // CSI code point ; modifiers u
    if (p->count == 0 || p->count > 2) return dropped(length);
    return Token{length, codepoint_key(first, mods)};
  }
  // Letter keys come bare or as 1 ; modifiers. Anything else ending in a letter is a report
  // (a cursor position ends in R) or a key we have no name for.
  const std::optional<KeyCode> code = letter_key(final_byte);
  if (!code || p->count > 2 || first > 1) return dropped(length);
  KeyEvent key{*code, mods};
  if (final_byte == 'Z') key.mods = key.mods.with(KeyMod::Shift);
  return key_token(length, key);
}

bool is_param_byte(unsigned char b) { return b >= 0x30 && b <= 0x3f; }
bool is_intermediate_byte(unsigned char b) { return b >= 0x20 && b <= 0x2f; }
bool is_final_byte(unsigned char b) { return b >= 0x40 && b <= 0x7e; }

// `in` starts with ESC [. Every sequence is read to its final byte and dropped whole unless it
// is a key we know; one that breaks off (a byte no sequence holds) is dropped up to that byte.
Token decode_csi(std::string_view in, SequenceEnd end) {
  const KeyEvent alt_bracket{KeyCode::Char(U'['), KeyMod::Alt};
  std::size_t i = 2;
  if (i < in.size() && in[i] == 'M') {  // an X10 mouse report: CSI M and three raw bytes
    return in.size() < 6 ? cut_short(dropped(in.size()), end) : dropped(6);
  }
  if (i < in.size() && in[i] == '[') {  // the Linux console's F1 to F5: CSI [ A to CSI [ E
    if (in.size() < 4) return cut_short(dropped(in.size()), end);
    if (in[3] < 'A' || in[3] > 'E') return dropped(4);
    return key_token(4, {KeyCode::F(static_cast<std::uint8_t>(in[3] - 'A' + 1)), {}});
  }
  // Parameter and intermediate bytes up to the final byte, in whatever order they come, as
  // terminals read them: a misplaced one spoils the sequence but does not end it.
  bool intermediate = false;
  while (i < in.size() && (is_param_byte(static_cast<unsigned char>(in[i])) ||
                           is_intermediate_byte(static_cast<unsigned char>(in[i])))) {
    intermediate = intermediate || is_intermediate_byte(static_cast<unsigned char>(in[i]));
    ++i;
  }
  if (i == in.size()) return cut_short(i == 2 ? key_token(2, alt_bracket) : dropped(i), end);
  const auto final_byte = static_cast<unsigned char>(in[i]);
  if (!is_final_byte(final_byte)) return i == 2 ? key_token(2, alt_bracket) : dropped(i);
  // No key sends intermediate bytes (the input that used to crash libtermkey).
  if (intermediate) return dropped(i + 1);
  return csi_key(i + 1, in.substr(2, i - 2), final_byte);
}

// `in` starts with ESC O: SS3, an optional modifier digit or two, and a final byte.
Token decode_ss3(std::string_view in, SequenceEnd end) {
  const KeyEvent alt_o{KeyCode::Char(U'O'), KeyMod::Alt};
  std::size_t i = 2;
  while (i < in.size() && i < 4 && in[i] >= '0' && in[i] <= '9') ++i;
  if (i == in.size()) return cut_short(i == 2 ? key_token(2, alt_o) : dropped(i), end);
  const auto final_byte = static_cast<unsigned char>(in[i]);
  if (!is_final_byte(final_byte)) return i == 2 ? key_token(2, alt_o) : dropped(i);
  const std::optional<Params> p = parse_params(in.substr(2, i - 2));
  const Modifiers mods = modifier_param(p && p->count > 0 ? p->value[0] : 0);
  const std::size_t length = i + 1;
  if (const std::optional<KeyCode> code = letter_key(final_byte); code && final_byte != 'Z') {
    return key_token(length, {*code, mods});
  }
  // The keypad in application mode, read as the keys it is labelled with.
  constexpr std::string_view kKeypad = "*+,-./0123456789";
  if (final_byte == 'M') return key_token(length, {NamedKey::Enter, mods});
  if (final_byte == 'X') return key_token(length, {KeyCode::Char(U'='), mods});
  if (final_byte >= 'j' && final_byte <= 'y') {
    return key_token(length, {KeyCode::Char(static_cast<char32_t>(kKeypad[final_byte - 'j'])), mods});
  }
  return dropped(length);
}

// `in` starts with ESC and an OSC, DCS or APC introducer: a string ended by BEL or ESC \.
Token decode_string(std::string_view in, SequenceEnd end) {
  for (std::size_t i = 2; i < in.size(); ++i) {
    if (in[i] == '\a') return dropped(i + 1);
    if (static_cast<unsigned char>(in[i]) != kEsc) continue;
    if (i + 1 == in.size()) return cut_short(dropped(in.size()), end);
    // Any other ESC ends a broken string and starts what follows.
    return dropped(in[i + 1] == '\\' ? i + 2 : i);
  }
  const KeyEvent alt_key{KeyCode::Char(static_cast<char32_t>(in[1])), KeyMod::Alt};
  return cut_short(in.size() == 2 ? key_token(2, alt_key) : dropped(in.size()), end);
}

// One UTF-8 character; an invalid or unfinished one is dropped.
Token decode_utf8(std::string_view in, SequenceEnd end) {
  const auto lead = static_cast<unsigned char>(in[0]);
  std::size_t need = 0;
  std::uint32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
  } else {
    return dropped(1);
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i == in.size()) return cut_short(dropped(i), end);
    const auto b = static_cast<unsigned char>(in[i]);
    if ((b & 0xC0) != 0x80) return dropped(i);  // the byte that broke it starts the next key
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (need == 3 && cp < 0x800) || (need == 4 && cp < 0x10000);
  if (overlong) return dropped(need);
  return Token{need, codepoint_key(cp, {})};
}

// Whether ESC followed by a key may be read as Alt and that key (not again inside it).
enum class AltPrefix { Allowed, Taken };

Token decode_one(std::string_view in, SequenceEnd end, AltPrefix alt) {
  const auto b = static_cast<unsigned char>(in[0]);
  if (b >= 0x80) return decode_utf8(in, end);
  if (b != kEsc) {
    if (b < 0x20 || b == 0x7f) return key_token(1, control_key(b));
    return key_token(1, {KeyCode::Char(b), {}});
  }
  if (in.size() == 1) return cut_short(key_token(1, control_key(kEsc)), end);
  switch (in[1]) {
    case '[': return decode_csi(in, end);
    case 'O': return decode_ss3(in, end);
    case ']':  // OSC
    case 'P':  // DCS
    case '_':  // APC
      return decode_string(in, end);
    default: break;
  }
  if (alt == AltPrefix::Taken) return key_token(1, control_key(kEsc));
  Token inner = decode_one(in.substr(1), end, AltPrefix::Taken);
  if (inner.length == 0) return inner;
  if (inner.key) inner.key->mods = inner.key->mods.with(KeyMod::Alt);
  ++inner.length;
  return inner;
}

}  // namespace

void KeyDecoder::push(std::string_view bytes) { buffer_.append(bytes.substr(0, room())); }

bool KeyDecoder::skip_paste(SequenceEnd end) {
  if (const std::size_t at = buffer_.find(kPasteEnd); at != std::string::npos) {
    buffer_.erase(0, at + kPasteEnd.size());
    in_paste_ = false;
    return true;
  }
  // A paste that stops short of its end is over too: a stray paste start must not swallow
  // every key that follows.
  if (end == SequenceEnd::TimedOut) {
    buffer_.clear();
    in_paste_ = false;
    return true;
  }
  // Keep only a tail that may be the start of the end sequence.
  std::size_t keep = std::min(buffer_.size(), kPasteEnd.size() - 1);
  while (keep > 0 && !kPasteEnd.starts_with(std::string_view(buffer_).substr(buffer_.size() - keep))) {
    --keep;
  }
  buffer_.erase(0, buffer_.size() - keep);
  return false;
}

std::optional<KeyEvent> KeyDecoder::next(SequenceEnd end) {
  for (;;) {
    if (in_paste_) {
      if (!skip_paste(end)) return std::nullopt;
      continue;
    }
    if (buffer_.empty()) return std::nullopt;
    const Token token = decode_one(buffer_, end, AltPrefix::Allowed);
    if (token.length == 0) return std::nullopt;
    buffer_.erase(0, token.length);
    in_paste_ = token.opens_paste;
    if (token.key) return token.key;
  }
}

}  // namespace termkit
