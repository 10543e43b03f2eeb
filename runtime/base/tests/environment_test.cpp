/*
 * Sends one table of values through three ways of reading an environment variable, each stricter
 * than the one before: anything set, anything but the empty string, and only an absolute path.
 */
#include "base/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace environment_test {

constexpr const char* kName = "ZORV_BASE_ENVIRONMENT_TEST_VALUE";

TEST(Environment, EachFormGivesItsAnswerForUnsetEmptyAndSet) {
  struct Case {
    const char* what;
    // No value means that the variable is unset, which is not the same as set to "".
    std::optional<std::string> set_to;
    std::optional<std::string> as_set;
    std::optional<std::string> non_empty;
    std::optional<std::string> absolute;
  };
  // A blank counts as non-empty, and "~/x" as relative, since the tilde is not expanded.
  const std::vector<Case> cases = {
      {"unset", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"empty", "", "", std::nullopt, std::nullopt},
      {"a blank", " ", " ", " ", std::nullopt},
      {"a path", "/run/x", "/run/x", "/run/x", "/run/x"},
      {"a relative path", "run/x", "run/x", "run/x", std::nullopt},
      {"a path from home", "~/x", "~/x", "~/x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.set_to) {
      ASSERT_EQ(::setenv(kName, c.set_to->c_str(), 1), 0);
    } else {
      ASSERT_EQ(::unsetenv(kName), 0);
    }
    EXPECT_EQ(base::environment::value(kName), c.as_set);
    EXPECT_EQ(base::environment::non_empty_value(kName), c.non_empty);
    const auto path = base::environment::absolute_path(kName);
    // Turned into an optional string so that a missing path and a wrong one fail in the same
    // comparison.
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.absolute);
  }
  ::unsetenv(kName);
}

}  // namespace environment_test
