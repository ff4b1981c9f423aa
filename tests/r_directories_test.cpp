// The directories of an R installation, as its start script (R_HOME/bin/R)
// gives them, taken as data: the script is read, never run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/r_directories.h"

// With R's home at /opt/R, an empty expected value means the reader takes nothing: a reference to
// another variable, a command, a default, two words, an indented assignment, or a longer name.
TEST(RDirectoryFromScript, TakesPlainPathsAndTheInstallationsOwnHome) {
  struct Case {
    const char* name;
    const char* script;
    std::string expected;
  };
  // $R_HOME, ${R_HOME} and ${R_HOME_DIR} all become the home passed in, single quotes keep '$' as
  // it is, and only the first assignment counts.
  const Case cases[] = {
      {"split, as Debian's",
       "R_HOME_DIR=/usr/lib/R\nR_DOC_DIR=/usr/share/R/doc\nexport R_DOC_DIR\n",
       "/usr/share/R/doc"},
      {"unsplit, braced", "R_DOC_DIR=${R_HOME}/doc\n", "/opt/R/doc"},
      {"unsplit, double-quoted", "R_DOC_DIR=\"$R_HOME/doc\"\n", "/opt/R/doc"},
      {"the script's own name of the home", "R_DOC_DIR=${R_HOME_DIR}/doc\n", "/opt/R/doc"},
      {"single-quoted, kept as it is", "R_DOC_DIR='/opt/R doc/$x'\n", "/opt/R doc/$x"},
      {"CR LF line end", "R_DOC_DIR=/usr/share/R/doc\r\n", "/usr/share/R/doc"},
      {"the first assignment", "R_DOC_DIR=/first\nR_DOC_DIR=/second\n", "/first"},
      {"another variable", "R_DOC_DIR=$R_HOMEX/doc\n", ""},
      {"a command", "R_DOC_DIR=$(touch /tmp/x)/doc\n", ""},
      {"an old-style command", "R_DOC_DIR=`id -u`\n", ""},
      {"a default", "R_DOC_DIR=${R_DOC:-/x}\n", ""},
      {"two words", "R_DOC_DIR=/a /b\n", ""},
      {"only inside a block", "if true; then\n  R_DOC_DIR=/x\nfi\n", ""},
      {"a longer name", "R_DOC_DIRS=/x\n", ""},
      {"none", "R_SHARE_DIR=/usr/share/R/share\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rDirectoryFromScript(c.script, "R_DOC_DIR", "/opt/R"), c.expected);
  }
}

class InstallationDirectories : public ::testing::Test {
 protected:
  std::string home;

  // Each test gets its own home, and the three variables are cleared before and after, so no value
  // from the outer environment or an earlier test leaks in.
  void SetUp() override {
    char name[] = "/tmp/tarn-r-home-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    home = name;
    for (const char* v : {"R_SHARE_DIR", "R_INCLUDE_DIR", "R_DOC_DIR"}) unsetenv(v);
  }

  void TearDown() override {
    for (const char* v : {"R_SHARE_DIR", "R_INCLUDE_DIR", "R_DOC_DIR"}) unsetenv(v);
    std::filesystem::remove_all(home);
  }

  void writeScript(const std::string& text) {
    std::filesystem::create_directories(home + "/bin");
    std::ofstream(home + "/bin/R") << text;
    // The script is executable, so NeverRunsTheScript would notice if it were run.
    chmod((home + "/bin/R").c_str(), 0755);
  }

  static std::string variable(const char* name) {
    const char* value = std::getenv(name);
    // "<unset>" tells a missing variable apart from an empty one.
    return value == nullptr ? "<unset>" : value;
  }
};

TEST_F(InstallationDirectories, TakesTheScriptsValues) {
  writeScript(
      "#!/bin/bash\nR_SHARE_DIR=/usr/share/R/share\nexport R_SHARE_DIR\n"
      "R_INCLUDE_DIR=/usr/share/R/include\nR_DOC_DIR=${R_HOME}/documentation\n");
  rSetInstallationDirectories(home);
  EXPECT_EQ(variable("R_SHARE_DIR"), "/usr/share/R/share");
  EXPECT_EQ(variable("R_INCLUDE_DIR"), "/usr/share/R/include");
  // ${R_HOME} in the script becomes the home passed in.
  EXPECT_EQ(variable("R_DOC_DIR"), home + "/documentation");
}

TEST_F(InstallationDirectories, KeepsTheInstallationsOwnWithoutAScript) {
  // Without bin/R, each variable falls back to home plus share, include or doc.
  rSetInstallationDirectories(home);
  EXPECT_EQ(variable("R_SHARE_DIR"), home + "/share");
  EXPECT_EQ(variable("R_INCLUDE_DIR"), home + "/include");
  EXPECT_EQ(variable("R_DOC_DIR"), home + "/doc");
}

TEST_F(InstallationDirectories, KeepsWhatTheEnvironmentSets) {
  writeScript("R_SHARE_DIR=/s\nR_INCLUDE_DIR=/i\nR_DOC_DIR=/d\n");
  setenv("R_DOC_DIR", "/mine/doc", 1);
  setenv("R_SHARE_DIR", "", 1);  // R takes an empty value as none
  // A nonempty R_DOC_DIR from the environment wins over the script, while the empty R_SHARE_DIR is
  // replaced by /s.
  rSetInstallationDirectories(home);
  EXPECT_EQ(variable("R_DOC_DIR"), "/mine/doc");
  EXPECT_EQ(variable("R_SHARE_DIR"), "/s");
  EXPECT_EQ(variable("R_INCLUDE_DIR"), "/i");
}

TEST_F(InstallationDirectories, NeverRunsTheScript) {
  std::string mark = home + "/ran";
  // touch appears both as a plain line and in a command substitution; the mark staying absent
  // shows neither ran, and R_DOC_DIR falls back to home/doc.
  writeScript("#!/bin/sh\ntouch " + mark + "\nR_DOC_DIR=$(touch " + mark + ")/doc\n");
  rSetInstallationDirectories(home);
  EXPECT_EQ(variable("R_DOC_DIR"), home + "/doc");
  EXPECT_FALSE(std::filesystem::exists(mark));
}
