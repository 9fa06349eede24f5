// The compact texts and the open-addressing index the session's orders are kept with, against
// the standard containers doing the same work.
#include "short_text.hpp"
#include "text_index.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ztx {
namespace {

TEST(ShortText, KeepsAnyTextInlineOrOnTheHeapAndMovesIt) {
  for (const std::size_t size : {0, 1, 14, 15, 16, 17, 300}) {
    const std::string text(size, 'k');
    ShortText kept(text);
    EXPECT_EQ(kept.view(), text) << size;

    ShortText moved(std::move(kept));
    EXPECT_EQ(moved.view(), text) << size;
    EXPECT_EQ(kept.view(), "") << "a moved-from text is empty";

    // Over a text of each kind, so that nothing held before leaks or is freed twice.
    ShortText over_short("short"), over_long(std::string(40, 'x'));
    over_short = std::move(moved);
    EXPECT_EQ(over_short.view(), text) << size;
    over_long = ShortText(text);
    EXPECT_EQ(over_long.view(), text) << size;
  }
  EXPECT_EQ(sizeof(ShortText), 16u);
}

// Random inserts, erases and finds against an unordered_map: texts of every home in a small
// table (at most a dozen held, at most half full), so that runs of collisions form, wrap around
// the table's end and are cut up.
TEST(TextIndex, FindsWhatAStandardMapFindsThroughInsertsAndErases) {
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) texts.push_back("order-" + std::to_string(i));
  const auto text_of = [&](std::uint32_t number) { return std::string_view(texts[number]); };

  TextIndex index;
  std::unordered_map<std::string, std::uint32_t> expected;
  std::vector<std::uint32_t> held;
  std::mt19937 random(12345);
  for (int step = 0; step < 20'000; ++step) {
    if (held.size() < 12 && (held.empty() || random() % 2 == 0)) {
      const auto number = static_cast<std::uint32_t>(random() % texts.size());
      if (expected.contains(texts[number])) continue;
      index.insert(number, text_of);
      expected.emplace(texts[number], number);
      held.push_back(number);
    } else {
      const std::size_t at = random() % held.size();
      index.erase(held[at], text_of);
      expected.erase(texts[held[at]]);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (const std::string& probe : texts) {
      const auto found = expected.find(probe);
      const auto wanted = found == expected.end() ? std::nullopt : std::optional(found->second);
      ASSERT_EQ(index.find(probe, text_of), wanted) << probe << " at step " << step;
    }
    ASSERT_EQ(index.size(), expected.size());
  }
  index.clear();
  EXPECT_EQ(index.find(texts[0], text_of), std::nullopt);
}

}  // namespace
}  // namespace ztx
