/*
 * Checks that malformed bytes are told apart from valid UTF-8, and that shortening a text counts
 * whole characters.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

namespace ztx {
namespace {

TEST(Utf8, WellFormedTextOnly) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("é ½ ▌ \xEF\xBF\xBD"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  // This is an overlong encoding of '/', which UTF-8 forbids.
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
}

TEST(Utf8, FirstCharsCountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("abcdef", 3), "abc");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("\xC3\xA9\xC3\xA9x", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(first_chars("\xE2\x82\xAC", 0), "") << "nothing of a character is left";
}

}  // namespace
}  // namespace ztx
