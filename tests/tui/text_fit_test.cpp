// Cutting and wrapping text by terminal columns.
#include "text_fit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ztx {
namespace {

// Compares cutting and wrapping with exact expected strings, counting terminal columns and not
// bytes: "€" takes one column and "日" two.
TEST(TextFit, CutKeepsWholeCharactersWithinTheWidth) {
  EXPECT_EQ(cut_to_width("abcdef", 4), "abcd");
  EXPECT_EQ(cut_to_width("ab", 4), "ab");
  EXPECT_EQ(cut_to_width("a€b", 2), "a€");
  EXPECT_EQ(cut_to_width("日本", 3), "日") << "a wide character that would straddle the edge is left out";
}

TEST(TextFit, WrapBreaksAtBlanksAndInsideWordsTooLongForALine) {
  struct Case {
    const char* text;
    std::size_t width;
    std::vector<std::string> lines;
  };
  // "Rejected SELL TSLA" fills 18 columns; a blank and "×5:" would make 22, over the limit of 20.
  // Double blanks collapse to one, and width 0 still yields one character per line.
  const Case cases[] = {
      {"Rejected SELL TSLA ×5: Insufficient buying power", 20,
       {"Rejected SELL TSLA", "×5: Insufficient", "buying power"}},
      {"http://127.0.0.1:37367/api/orders/single", 16, {"http://127.0.0.1", ":37367/api/order", "s/single"}},
      {"a  b", 10, {"a b"}},
      {"", 10, {}},
      {"ab", 0, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap_to_width(c.text, c.width), c.lines);
  }
}

}  // namespace
}  // namespace ztx
