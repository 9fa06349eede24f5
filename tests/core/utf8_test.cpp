/*
 * Checks that is_valid_utf8 accepts ASCII and multi-byte text but refuses stray, cut-short and
 * overlong sequences.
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
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
}

}  // namespace
}  // namespace ztx
