#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "termkit/key_decode.hpp"
#include "termkit/key_reader.hpp"
#include "termkit/waker.hpp"

namespace termkit {

// Key events by name in failure messages.
void PrintTo(const KeyEvent& key, std::ostream* os) {
  std::string name;
  if (key.mods.ctrl()) name += "Ctrl+";
  if (key.mods.alt()) name += "Alt+";
  if (key.mods.shift()) name += "Shift+";
  if (const char32_t* c = key.code.ch()) {
    *os << name << "U+" << std::hex << static_cast<uint32_t>(*c) << std::dec;
    return;
  }
  if (const auto* f = std::get_if<FunctionKey>(&key.code.value)) {
    *os << name << "F" << int{f->number};
    return;
  }
  *os << name << "key #" << static_cast<int>(std::get<NamedKey>(key.code.value));
}

namespace {

using namespace std::chrono_literals;

// Everything `bytes` decodes to when they arrive in one read and nothing follows them.
std::vector<KeyEvent> decode_all(std::string_view bytes) {
  KeyDecoder decoder;
  decoder.push(bytes);
  std::vector<KeyEvent> keys;
  while (std::optional<KeyEvent> key = decoder.next(SequenceEnd::MayFollow)) keys.push_back(*key);
  while (std::optional<KeyEvent> key = decoder.next(SequenceEnd::TimedOut)) keys.push_back(*key);
  EXPECT_FALSE(decoder.waiting()) << testing::PrintToString(std::string(bytes));
  return keys;
}

KeyEvent ch(char32_t c, Modifiers mods = {}) { return {KeyCode::Char(c), mods}; }
KeyEvent fn(uint8_t n, Modifiers mods = {}) { return {KeyCode::F(n), mods}; }

TEST(KeyDecoder, ReadsKeysAsTerminalsSendThem) {
  struct Case {
    std::string bytes;
    std::vector<KeyEvent> keys;
  };
  const KeyMod shift = KeyMod::Shift;
  const KeyMod alt = KeyMod::Alt;
  const KeyMod ctrl = KeyMod::Ctrl;
  const Case cases[] = {
      {"q!@ ", {ch(U'q'), ch(U'!'), ch(U'@'), ch(U' ')}},
      {"C", {ch(U'C')}},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {ch(U'é'), ch(U'€'), ch(U'😀')}},
      {"\r\t\x7f\x08", {{NamedKey::Enter, {}}, {NamedKey::Tab, {}}, {NamedKey::Backspace, {}},
                        {NamedKey::Backspace, {}}}},
      {std::string("\x03\x01\x1a\x00", 4), {ch(U'c', ctrl), ch(U'a', ctrl), ch(U'z', ctrl), ch(U' ', ctrl)}},
      {"\x1b", {{NamedKey::Esc, {}}}},
      {"\x1b" "1\x1bx\x1b\x03", {ch(U'1', alt), ch(U'x', alt), ch(U'c', ctrl | alt)}},
      {"\x1b\x1b", {{NamedKey::Esc, alt}}},
      {"\x1b[", {ch(U'[', alt)}},
      {"\x1bO", {ch(U'O', alt)}},
      {"\x1b]", {ch(U']', alt)}},
      {"\x1b[Z", {{NamedKey::Tab, shift}}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {{NamedKey::Up, {}}, {NamedKey::Down, {}}, {NamedKey::Right, {}},
                                {NamedKey::Left, {}}}},
      {"\x1bOA\x1bOD", {{NamedKey::Up, {}}, {NamedKey::Left, {}}}},
      {"\x1b[1;5C\x1b[1;2A\x1b[1;3B", {{NamedKey::Right, ctrl}, {NamedKey::Up, shift},
                                      {NamedKey::Down, alt}}},
      {"\x1b\x1b[A", {{NamedKey::Up, alt}}},
      {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {{NamedKey::Home, {}}, {NamedKey::End, {}}, {NamedKey::Home, {}}, {NamedKey::End, {}},
        {NamedKey::Home, {}}, {NamedKey::End, {}}, {NamedKey::Home, {}}, {NamedKey::End, {}}}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[3;5~",
       {{NamedKey::Insert, {}}, {NamedKey::Delete, {}}, {NamedKey::PageUp, {}},
        {NamedKey::PageDown, {}}, {NamedKey::Delete, ctrl}}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {fn(1), fn(2), fn(3), fn(4)}},
      {"\x1b[1;2P\x1b[1;5Q\x1b[1;3R\x1b[1;6S", {fn(1, shift), fn(2, ctrl), fn(3, alt),
                                               fn(4, shift | ctrl)}},
      {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {fn(5), fn(6), fn(7), fn(8), fn(9), fn(10), fn(11), fn(12)}},
      {"\x1b[15;2~\x1b[17;3~\x1b[24;5~\x1b[11~", {fn(5, shift), fn(6, alt), fn(12, ctrl), fn(1)}},
      {"\x1bO2P\x1bOM\x1bOp", {fn(1, shift), {NamedKey::Enter, {}}, ch(U'0')}},
      {"\x1b[27;5;106~\x1b[106;5u\x1b[13u", {ch(U'j', ctrl), ch(U'j', ctrl), {NamedKey::Enter, {}}}},
      {"\x1b[27;2;67~\x1b[33;4u", {ch(U'C'), ch(U'!', alt)}},  // Shift is in the character
      {"\x1b[[A\x1b[[E", {fn(1), fn(5)}},                        // the Linux console
      // Terminal reports and strings are read whole and dropped; the key after them is read.
      {"\x1b[12;40Rz", {ch(U'z')}},                                   // cursor position
      {"\x1b[?62;22cz", {ch(U'z')}},                                  // device attributes
      {"\x1b[>41;354;0cz", {ch(U'z')}},                               // secondary attributes
      {"\x1b]11;rgb:0000/0000/0000\x07z", {ch(U'z')}},                // OSC ended by BEL
      {"\x1b]11;rgb:0000/0000/0000\x1b\\z", {ch(U'z')}},              // OSC ended by ST
      {"\x1bP1$r0m\x1b\\z", {ch(U'z')}},                               // DCS reply
      {"\x1b[M !!z", {ch(U'z')}},                                     // X10 mouse
      {"\x1b[<0;12;5M\x1b[<0;12;5mz", {ch(U'z')}},                    // SGR mouse
      {"\x1b[200~bq\x1b[A\x03\x1b[201~z", {ch(U'z')}},                // bracketed paste
      {"\x1b[200~bsq", {}},                                          // a paste cut short
      {"\x1b[99xz", {ch(U'z')}},                                      // unknown sequence
      {"\x1b[1;2;3;4;5Az", {ch(U'z')}},                               // too many parameters
      {"\x1b[1\x03", {ch(U'c', ctrl)}},                                // broken off by a control
      // Invalid UTF-8 is dropped, the byte that broke it read next.
      {"\xc3z\xff\x80\xe0\x80\x80\xed\xa0\x80\xc2\x85y", {ch(U'z'), ch(U'y')}},
      {"\xe2\x82", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_all(c.bytes), c.keys) << testing::PrintToString(c.bytes);
  }
}

// The inputs that crashed the program through libtermkey: CSI sequences with an intermediate
// byte. They are dropped whole; a key around them still counts.
TEST(KeyDecoder, DropsSequencesWithIntermediateBytes) {
  const std::string crashed[] = {"\x1b[#A", "\x1b[$A", "\x1b[&A", "\x1b[(R", "\x1b[1;#2A",
                                 "\x1b[ q", "\x1b[!p"};
  for (const std::string& bytes : crashed) {
    EXPECT_EQ(decode_all(bytes + "z"), (std::vector<KeyEvent>{ch(U'z')})) << testing::PrintToString(bytes);
  }
  EXPECT_EQ(decode_all(",\x1b[1;#2Az"), (std::vector<KeyEvent>{ch(U','), ch(U'z')}));
}

TEST(KeyDecoder, WaitsForTheRestOfASequence) {
  struct Case {
    std::string first;
    std::string rest;
    KeyEvent key;
  };
  const Case cases[] = {
      {"\x1b", "[A", {NamedKey::Up, {}}},
      {"\x1b[1;", "5C", {NamedKey::Right, KeyMod::Ctrl}},
      {"\x1b", "x", {KeyCode::Char(U'x'), KeyMod::Alt}},
      {"\xe2\x82", "\xac", {KeyCode::Char(U'€'), {}}},
      {"\x1b]11;rgb:0/0/0\x1b", "\\z", {KeyCode::Char(U'z'), {}}},
      {"\x1b[200~pasted\x1b[20", "1~z", {KeyCode::Char(U'z'), {}}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    decoder.push(c.first);
    EXPECT_EQ(decoder.next(SequenceEnd::MayFollow), std::nullopt) << testing::PrintToString(c.first);
    EXPECT_TRUE(decoder.waiting());
    decoder.push(c.rest);
    EXPECT_EQ(decoder.next(SequenceEnd::MayFollow), c.key) << testing::PrintToString(c.first);
    EXPECT_FALSE(decoder.waiting());
  }
}

// Short strings of the bytes key sequences are made of, in any order: none may crash, leave
// the decoder waiting after its time-out, or hold more than its capacity.
TEST(KeyDecoder, SurvivesRandomSequenceBytes) {
  const std::string alphabet =
      std::string("\x1b\x1b\x1b[[[;;O]P\x07\\0123456789<?>~ABCDHFPQRSZMmuRc") +
      " !\"#$%&'()*+,-./" + "\xc3\xa9\xe2\x82\xf0\x80\xff\x7f\x03\r";
  std::mt19937 random(20240611);
  KeyDecoder decoder;
  for (int round = 0; round < 200000; ++round) {
    std::string bytes(1 + random() % 12, '\0');
    for (char& b : bytes) b = alphabet[random() % alphabet.size()];
    decoder.push(bytes);
    while (decoder.next(SequenceEnd::MayFollow)) {
    }
    if (round % 3 == 0) {
      while (decoder.next(SequenceEnd::TimedOut)) {
      }
      ASSERT_FALSE(decoder.waiting()) << testing::PrintToString(bytes);
    }
    ASSERT_LE(decoder.room(), KeyDecoder::kCapacity);
  }
}

TEST(KeyDecoder, AFullDecoderTakesWhatItHolds) {
  KeyDecoder decoder;
  const std::string endless = "\x1b[" + std::string(KeyDecoder::kCapacity, '1');
  decoder.push(endless);
  EXPECT_EQ(decoder.room(), 0u);
  EXPECT_EQ(decoder.next(SequenceEnd::MayFollow), std::nullopt);
  EXPECT_EQ(decoder.next(SequenceEnd::TimedOut), std::nullopt);
  EXPECT_FALSE(decoder.waiting());
  decoder.push("k");
  EXPECT_EQ(decoder.next(SequenceEnd::MayFollow), (KeyEvent{KeyCode::Char(U'k'), {}}));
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

// Through the real reader, including the byte strings that used to kill the program inside
// libtermkey (CSI sequences with an intermediate byte): they are dropped and the key after them
// is read.
TEST(KeyReader, ReadsKeysFromTerminalBytes) {
  struct Case {
    std::string bytes;
    KeyEvent event;
  };
  const KeyEvent z{KeyCode::Char(U'z'), {}};
  const Case cases[] = {
      {"q", {KeyCode::Char(U'q'), {}}},
      {"\x1b[A", {NamedKey::Up, {}}},
      {"\x1bx", {KeyCode::Char(U'x'), KeyMod::Alt}},
      {"\x1b[#Az", z},
      {"\x1b[$Az", z},
      {"\x1b[&Az", z},
      {"\x1b[(Rz", z},
      {"\x1b[1;#2Az", z},
      {",\x1b[1;#2A", {KeyCode::Char(U','), {}}},
  };
  for (const Case& c : cases) {
    Pipe pipe;
    KeyReader reader(pipe.fds[0]);
    pipe.type(c.bytes);
    Result<std::optional<KeyEvent>> key = reader.poll_key(5s);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, c.event) << testing::PrintToString(c.bytes);
  }
}

// Junk that never finishes still leaves the reader answering: it is dropped after the wait.
TEST(KeyReader, UnfinishedSequenceIsDroppedAfterTheShortWait) {
  Pipe pipe;
  KeyReader reader(pipe.fds[0]);
  pipe.type("\x1b[1;#");
  EXPECT_EQ(reader.poll_key(0ms), (Result<std::optional<KeyEvent>>(std::nullopt)));
  pipe.type("j");
  EXPECT_EQ(reader.poll_key(5s), (Result<std::optional<KeyEvent>>(KeyEvent{KeyCode::Char(U'j'), {}})));
}

TEST(KeyReader, LoneEscIsEscAfterTheShortWait) {
  Pipe pipe;
  KeyReader reader(pipe.fds[0]);
  pipe.type("\x1b");
  EXPECT_EQ(reader.poll_key(0ms), (Result<std::optional<KeyEvent>>(KeyEvent{NamedKey::Esc, {}})));
}

TEST(KeyReader, ReturnsNothingWhenNoKeyArrives) {
  Pipe pipe;
  KeyReader reader(pipe.fds[0]);
  EXPECT_EQ(reader.poll_key(0ms), (Result<std::optional<KeyEvent>>(std::nullopt)));
}

TEST(KeyReader, WakeDescriptorEndsTheWaitAndIsDrained) {
  Pipe pipe;
  KeyReader reader(pipe.fds[0]);
  Result<Waker> waker = Waker::create();
  ASSERT_TRUE(waker) << waker.error();
  waker->wake();
  waker->wake();
  EXPECT_EQ(reader.poll_key(1h, waker->fd()), (Result<std::optional<KeyEvent>>(std::nullopt)));
  uint64_t count = 0;
  EXPECT_EQ(::read(waker->fd(), &count, sizeof count), -1) << "still readable";
  EXPECT_EQ(errno, EAGAIN);
  // A key already typed is still read after the wake.
  pipe.type("k");
  EXPECT_EQ(reader.poll_key(1h, waker->fd()),
            (Result<std::optional<KeyEvent>>(KeyEvent{KeyCode::Char(U'k'), {}})));
}

TEST(KeyReader, ClosedInputIsAnError) {
  Pipe pipe;
  KeyReader reader(pipe.fds[0]);
  pipe.close_writer();
  Result<std::optional<KeyEvent>> key = reader.poll_key(1h);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "the terminal closed its input");
}

}  // namespace
}  // namespace termkit
