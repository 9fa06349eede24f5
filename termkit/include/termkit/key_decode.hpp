// The pure translation from libtermkey's key records to KeyEvent, kept apart from the reader
// so it can be tested without a terminal. Safe anywhere.
#pragma once

#include <termkey.h>

#include <optional>

#include "termkit/keys.hpp"

namespace termkit {

// The key press `key` describes, or nothing for what is not a key press we know (mouse,
// position and mode reports, unknown sequences, keysyms without a KeyCode).
// The DEL byte and Backspace both give Backspace; Ctrl+letter gives the letter with Ctrl;
// keypad keys give their ordinary counterparts.
std::optional<KeyEvent> decode_key(const TermKeyKey& key);

}  // namespace termkit
