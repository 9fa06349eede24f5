// Where the program keeps its files under HOME.
#include "home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ztx {
namespace {

// Puts an environment variable back as it was.
class SavedVariable {
 public:
  // The value is copied at once, because a later setenv may invalidate the pointer getenv
  // returned. A null result leaves saved_ empty, which stands for "was not set".
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~SavedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  // Held as a bare pointer, so the name must outlive the object; the string literals used below
  // do.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(JournalPath, DefaultPathLivesUnderHomeOrTheCurrentDirectory) {
  const SavedVariable home("HOME"), data_home("XDG_DATA_HOME");
  // Removed so that a value from the surrounding environment cannot decide the path in place of
  // HOME.
  unsetenv("XDG_DATA_HOME");
  struct Case {
    std::optional<std::string> home;
    std::string path;
  };
  // A HOME that is not valid UTF-8 counts as no HOME, so the path starts at the current directory.
  const std::vector<Case> cases = {
      {"/home/trader", "/home/trader/.local/share/ztx/orders.db"},
      {std::nullopt, "./.local/share/ztx/orders.db"},
      {"/home/\xff\xfe", "./.local/share/ztx/orders.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.home) {
      setenv("HOME", c.home->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    EXPECT_EQ(default_journal_path().string(), c.path);
  }
}

}  // namespace
}  // namespace ztx
