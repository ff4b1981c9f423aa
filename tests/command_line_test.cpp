/*
 * Checks parseCommandLine against a table of argument lists, each run with "tarn" as the program
 * name in front of its arguments.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct CommandLineCase {
  const char* name;
  std::vector<const char*> args;  // after the program name
  int32_t tcpPort, helpPort, verbosity;
  const char* rHome;
  bool velaMode;
};

// Defaults are port 27000, help port 27001, verbosity 0, an empty R home and no vela mode. An
// option takes the next argument as its value, read as atoi reads it: leading white space and a
// sign allowed, digits up to the first other character, 0 for a word, no 16-bit limit. Options
// match only exactly, -vela is a flag that leaves a pending option pending, and a later value
// overrides an earlier one.
const CommandLineCase kCommandLineCases[] = {
    {"no arguments", {}, 27000, 27001, 0, "", false},
    {"all options", {"-p", "1", "-h", "2", "-v", "3", "-r", "/opt/R", "-vela"}, 1, 2, 3,
     "/opt/R", true},
    {"-p last keeps default", {"-p"}, 27000, 27001, 0, "", false},
    {"pending option is dropped", {"-p", "-h", "5"}, 27000, 5, 0, "", false},
    {"-vela keeps option pending", {"-p", "-vela", "80"}, 80, 27001, 0, "", true},
    {"word gives 0", {"-p", "port"}, 0, 27001, 0, "", false},
    {"digits then letters", {"-p", "123abc"}, 123, 27001, 0, "", false},
    {"signs are part of the number", {"-p", "+12", "-h", "-1"}, 12, -1, 0, "", false},
    {"leading white space", {"-p", "  42"}, 42, 27001, 0, "", false},
    {"negative verbosity", {"-v", "-1"}, 27000, 27001, -1, "", false},
    {"last value wins", {"-v", "3", "-v", "0"}, 27000, 27001, 0, "", false},
    {"upper case is no option", {"-P", "9"}, 27000, 27001, 0, "", false},
    {"glued value is no option", {"-p9"}, 27000, 27001, 0, "", false},
    {"doubled dash is no option", {"--p", "9"}, 27000, 27001, 0, "", false},
    {"non-option taken as pending value", {"-r", "--p"}, 27000, 27001, 0, "--p", false},
    {"-vela twice", {"-vela", "-vela"}, 27000, 27001, 0, "", true},
    {"stray argument ignored", {"hello", "-p", "7"}, 7, 27001, 0, "", false},
    {"one-byte path is kept", {"-r", "x"}, 27000, 27001, 0, "x", false},
    {"port above 16 bits is kept whole", {"-p", "92536"}, 92536, 27001, 0, "", false},
};

TEST(CommandLine, ParsesOptionsAsAtoiDoes) {
  for (const CommandLineCase& c : kCommandLineCases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv = {"tarn"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Settings s = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(s.tcpPort, c.tcpPort);
    EXPECT_EQ(s.helpPort, c.helpPort);
    EXPECT_EQ(s.verbosity, c.verbosity);
    EXPECT_EQ(s.rHome, c.rHome);
    EXPECT_EQ(s.velaMode, c.velaMode);
  }
}
