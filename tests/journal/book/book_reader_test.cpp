// The reader's own promises that the command line does not show: a read asked to stop ends with
// an error rather than rows.
#include <gtest/gtest.h>

#include "book_reader.hpp"
#include "journal/book/book_fixture.hpp"

namespace ztx::book_test {
namespace {

TEST(BookReader, AReadAskedToStopEndsWithoutItsRows) {
  journal_test::TempDir dir;
  const auto file = write_fixture(dir.path());
  std::atomic<bool> stop{false};
  auto reader = book::BookReader::open(file, {.stop = &stop});
  ASSERT_TRUE(reader) << reader.error();
  auto all = reader->orders({}, book::Versions::Last);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->size(), kFixtureOrders);
  stop = true;
  auto stopped = reader->orders({}, book::Versions::All);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Cannot read the journal " + file.string() + ": interrupted");
}

}  // namespace
}  // namespace ztx::book_test
