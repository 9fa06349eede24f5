#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "termkit/key_decode.hpp"
#include "termkit/key_reader.hpp"
#include "termkit/waker.hpp"

namespace termkit {
namespace {

using namespace std::chrono_literals;

TermKeyKey sym_key(TermKeySym sym, int mods = 0) {
  TermKeyKey k{};
  k.type = TERMKEY_TYPE_KEYSYM;
  k.code.sym = sym;
  k.modifiers = mods;
  return k;
}

TermKeyKey unicode_key(long cp, int mods = 0) {
  TermKeyKey k{};
  k.type = TERMKEY_TYPE_UNICODE;
  k.code.codepoint = cp;
  k.modifiers = mods;
  return k;
}

TEST(DecodeKey, TranslatesKeyPresses) {
  struct Case {
    TermKeyKey key;
    KeyEvent event;
  };
  TermKeyKey f5{};
  f5.type = TERMKEY_TYPE_FUNCTION;
  f5.code.number = 5;
  const Case cases[] = {
      {unicode_key('a'), {KeyCode::Char(U'a'), {}}},
      {unicode_key('c', TERMKEY_KEYMOD_CTRL), {KeyCode::Char(U'c'), KeyMod::Ctrl}},
      {unicode_key('1', TERMKEY_KEYMOD_ALT), {KeyCode::Char(U'1'), KeyMod::Alt}},
      {unicode_key('C', TERMKEY_KEYMOD_SHIFT | TERMKEY_KEYMOD_ALT),
       {KeyCode::Char(U'C'), KeyMod::Shift | KeyMod::Alt}},
      {unicode_key(0xE9), {KeyCode::Char(U'é'), {}}},
      {unicode_key(' '), {KeyCode::Char(U' '), {}}},
      {sym_key(TERMKEY_SYM_SPACE), {KeyCode::Char(U' '), {}}},
      {sym_key(TERMKEY_SYM_ENTER), {NamedKey::Enter, {}}},
      {sym_key(TERMKEY_SYM_KPENTER), {NamedKey::Enter, {}}},
      {sym_key(TERMKEY_SYM_ESCAPE), {NamedKey::Esc, {}}},
      {sym_key(TERMKEY_SYM_TAB, TERMKEY_KEYMOD_SHIFT), {NamedKey::Tab, KeyMod::Shift}},
      {sym_key(TERMKEY_SYM_BACKSPACE), {NamedKey::Backspace, {}}},
      {sym_key(TERMKEY_SYM_DEL), {NamedKey::Backspace, {}}},
      {sym_key(TERMKEY_SYM_DELETE), {NamedKey::Delete, {}}},
      {sym_key(TERMKEY_SYM_UP), {NamedKey::Up, {}}},
      {sym_key(TERMKEY_SYM_DOWN, TERMKEY_KEYMOD_CTRL), {NamedKey::Down, KeyMod::Ctrl}},
      {sym_key(TERMKEY_SYM_LEFT), {NamedKey::Left, {}}},
      {sym_key(TERMKEY_SYM_RIGHT), {NamedKey::Right, {}}},
      {sym_key(TERMKEY_SYM_HOME), {NamedKey::Home, {}}},
      {sym_key(TERMKEY_SYM_FIND), {NamedKey::Home, {}}},
      {sym_key(TERMKEY_SYM_END), {NamedKey::End, {}}},
      {sym_key(TERMKEY_SYM_SELECT), {NamedKey::End, {}}},
      {sym_key(TERMKEY_SYM_PAGEUP), {NamedKey::PageUp, {}}},
      {sym_key(TERMKEY_SYM_PAGEDOWN), {NamedKey::PageDown, {}}},
      {sym_key(TERMKEY_SYM_INSERT), {NamedKey::Insert, {}}},
      {f5, {KeyCode::F(5), {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_key(c.key), c.event) << "type " << c.key.type << " code " << c.key.code.number;
  }
}

TEST(DecodeKey, DropsWhatIsNotAKeyPress) {
  TermKeyKey mouse{};
  mouse.type = TERMKEY_TYPE_MOUSE;
  TermKeyKey position{};
  position.type = TERMKEY_TYPE_POSITION;
  TermKeyKey unknown{};
  unknown.type = TERMKEY_TYPE_UNKNOWN_CSI;
  for (const TermKeyKey& k : {mouse, position, unknown, sym_key(TERMKEY_SYM_UNKNOWN),
                              sym_key(TERMKEY_SYM_HELP), unicode_key(-1), unicode_key(0x110000)}) {
    EXPECT_EQ(decode_key(k), std::nullopt) << "type " << k.type;
  }
}

// A key reader over a pipe we can type into.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

TEST(KeyReader, ReadsKeysFromTerminalBytes) {
  struct Case {
    std::string bytes;
    KeyEvent event;
  };
  const Case cases[] = {
      {"q", {KeyCode::Char(U'q'), {}}},
      {"\x1b[A", {NamedKey::Up, {}}},
      {"\x1bOB", {NamedKey::Down, {}}},
      {"\r", {NamedKey::Enter, {}}},
      {"\t", {NamedKey::Tab, {}}},
      {"\x1b[Z", {NamedKey::Tab, KeyMod::Shift}},
      {"\x7f", {NamedKey::Backspace, {}}},
      {"\x03", {KeyCode::Char(U'c'), KeyMod::Ctrl}},
      {"\x1bx", {KeyCode::Char(U'x'), KeyMod::Alt}},
      {"\xc3\xa9", {KeyCode::Char(U'é'), {}}},
      {"\x1b[3~", {NamedKey::Delete, {}}},
      {"\x1b[5~", {NamedKey::PageUp, {}}},
      {"\x1b[1;5C", {NamedKey::Right, KeyMod::Ctrl}},
      {"\x1b[M !!z", {KeyCode::Char(U'z'), {}}},     // a mouse report is dropped
      {"\x1b[99xz", {KeyCode::Char(U'z'), {}}},      // and an unknown sequence
  };
  for (const Case& c : cases) {
    Pipe pipe;
    Result<KeyReader> reader = KeyReader::open(pipe.fds[0]);
    ASSERT_TRUE(reader) << reader.error();
    pipe.type(c.bytes);
    Result<std::optional<KeyEvent>> key = reader->poll_key(5s);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, c.event) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyReader, LoneEscIsEscAfterTheShortWait) {
  Pipe pipe;
  Result<KeyReader> reader = KeyReader::open(pipe.fds[0]);
  ASSERT_TRUE(reader);
  pipe.type("\x1b");
  EXPECT_EQ(reader->poll_key(0ms), (Result<std::optional<KeyEvent>>(KeyEvent{NamedKey::Esc, {}})));
}

TEST(KeyReader, ReturnsNothingWhenNoKeyArrives) {
  Pipe pipe;
  Result<KeyReader> reader = KeyReader::open(pipe.fds[0]);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->poll_key(0ms), (Result<std::optional<KeyEvent>>(std::nullopt)));
}

TEST(KeyReader, WakeDescriptorEndsTheWaitAndIsDrained) {
  Pipe pipe;
  Result<KeyReader> reader = KeyReader::open(pipe.fds[0]);
  ASSERT_TRUE(reader);
  Result<Waker> waker = Waker::create();
  ASSERT_TRUE(waker) << waker.error();
  waker->wake();
  waker->wake();
  EXPECT_EQ(reader->poll_key(1h, waker->fd()), (Result<std::optional<KeyEvent>>(std::nullopt)));
  uint64_t count = 0;
  EXPECT_EQ(::read(waker->fd(), &count, sizeof count), -1) << "still readable";
  EXPECT_EQ(errno, EAGAIN);
  // A key already typed is still read after the wake.
  pipe.type("k");
  EXPECT_EQ(reader->poll_key(1h, waker->fd()),
            (Result<std::optional<KeyEvent>>(KeyEvent{KeyCode::Char(U'k'), {}})));
}

TEST(KeyReader, ClosedInputIsAnError) {
  Pipe pipe;
  Result<KeyReader> reader = KeyReader::open(pipe.fds[0]);
  ASSERT_TRUE(reader);
  pipe.close_writer();
  Result<std::optional<KeyEvent>> key = reader->poll_key(1h);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "the terminal closed its input");
}

}  // namespace
}  // namespace termkit
