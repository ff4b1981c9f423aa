// The R home lookup, built here with no installation found at build time,
// so that the lookup's own failure shows.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/rfront.h"

TEST(RFrontRHome, EnvironmentFirstAndNothingWithoutIt) {
  struct Case {
    const char* name;
    const char* rHome;  // null: unset
    std::string expected;
  };
  const Case cases[] = {
      {"set", "/opt/R", "/opt/R"},
      {"empty counts as unset", "", ""},
      {"unset, no installation to fall back on", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rHome != nullptr) setenv("R_HOME", c.rHome, 1);
    else unsetenv("R_HOME");
    EXPECT_EQ(rfrontRHome(), c.expected);
  }
}
