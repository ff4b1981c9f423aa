// Locales for running code under encodings other than UTF-8. Debian ships
// the sources, not the compiled locales, so the tests build what they use
// with localedef into a folder of the build tree, once for all test runs.
#pragma once

#include <string>
#include <vector>

// The environment entries that run a program in locale name, "C", "C.UTF-8"
// or one of en_US.ISO-8859-1, zh_CN.GB18030 and ja_JP.EUC-JP: LC_ALL, and
// LOCPATH for one that is built. Empty, with the reason as a test failure,
// when the locale cannot be built.
std::vector<std::string> localeEnvironment(const std::string& name);

// Makes locale name available to setlocale in the test process itself (it
// sets LOCPATH). False, with the reason as a test failure, when it cannot.
bool useLocaleHere(const std::string& name);
