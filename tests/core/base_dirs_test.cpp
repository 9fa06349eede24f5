// Where the program's files go: the XDG variables when usable, else today's places under HOME.
#include "base_dirs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ztx {
namespace {

// Restores the variables a test changes.
class SavedVariables {
 public:
  // Records the current values at construction, so it must be created before the test changes any
  // of them.
  explicit SavedVariables(std::vector<std::string> names) : names_(std::move(names)) {
    for (const std::string& name : names_) {
      const char* value = std::getenv(name.c_str());
      // nullopt stands for a variable that was not set, which is different from one set to an
      // empty string.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // A copy would put the same values back a second time, possibly over later changes.
  SavedVariables(const SavedVariables&) = delete;
  SavedVariables& operator=(const SavedVariables&) = delete;
  ~SavedVariables() {
    for (std::size_t i = 0; i < names_.size(); ++i) set(names_[i], saved_[i]);
  }
  // Static, so that tests can set variables through it as well; nullopt removes the variable.
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::string> names_;
  // Runs parallel to names_: the entry at an index belongs to the name at that index.
  std::vector<std::optional<std::string>> saved_;
};

// Each case sets one XDG variable and HOME, then asks for the matching program directory. A usable
// variable wins even without HOME; an empty, relative or non-UTF-8 one falls back to the place
// under HOME.
TEST(BaseDirs, VariablesMoveTheFilesAndTheirAbsenceKeepsTodaysPlaces) {
  const SavedVariables restore({"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"});
  struct Case {
    const char* name;
    BaseDir which;
    std::optional<std::string> variable;
    std::optional<std::string> home;
    // The expected directory, or nullopt when neither the variable nor HOME gives one.
    std::optional<std::string> dir;
  };
  const std::vector<Case> cases = {
      {"config, default", BaseDir::Config, std::nullopt, "/home/t", "/home/t/.config/ztx"},
      {"data, default", BaseDir::Data, std::nullopt, "/home/t", "/home/t/.local/share/ztx"},
      {"state, default", BaseDir::State, std::nullopt, "/home/t", "/home/t/.local/state/ztx"},
      {"config, set", BaseDir::Config, "/xdg/conf", "/home/t", "/xdg/conf/ztx"},
      {"data, set", BaseDir::Data, "/xdg/data", "/home/t", "/xdg/data/ztx"},
      {"state, set", BaseDir::State, "/xdg/state", "/home/t", "/xdg/state/ztx"},
      {"set without HOME", BaseDir::Config, "/xdg/conf", std::nullopt, "/xdg/conf/ztx"},
      {"empty is unset", BaseDir::Config, "", "/home/t", "/home/t/.config/ztx"},
      {"relative is ignored", BaseDir::Data, "rel/data", "/home/t", "/home/t/.local/share/ztx"},
      {"not UTF-8 is ignored", BaseDir::State, "/x/\xff", "/home/t", "/home/t/.local/state/ztx"},
      {"neither usable", BaseDir::Config, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears all three variables first, so neither the previous case nor the environment of the
    // test run can influence this one.
    for (BaseDir other : {BaseDir::Config, BaseDir::Data, BaseDir::State}) {
      SavedVariables::set(std::string(base_dir_variable(other)), std::nullopt);
    }
    SavedVariables::set(std::string(base_dir_variable(c.which)), c.variable);
    SavedVariables::set("HOME", c.home);
    const auto dir = program_dir(c.which);
    // Both sides are optional strings, so a missing directory is compared in the same way as a
    // wrong one.
    EXPECT_EQ(dir ? std::optional(dir->string()) : std::nullopt, c.dir);
  }
}

}  // namespace
}  // namespace ztx
