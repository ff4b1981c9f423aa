#include "tests/locales.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

static bool isBuiltIn(const std::string& name) { return name == "C" || name == "C.UTF-8"; }

// Builds locale name ("source.charmap") under TARN_TEST_LOCALES unless it is
// there. Test programs may run at once: each builds into a folder of its own
// and renames it into place, and a rename that finds the locale already
// there leaves it.
static bool buildLocale(const std::string& name) {
  fs::path home = TARN_TEST_LOCALES;
  if (fs::exists(home / name / "LC_CTYPE")) return true;
  size_t dot = name.find('.');
  if (dot == std::string::npos) {
    ADD_FAILURE() << "no charmap in the locale name " << name;
    return false;
  }
  fs::path scratch = home / ("building." + std::to_string(getpid()));
  std::error_code error;
  fs::create_directories(scratch, error);
  std::string command = "localedef -i " + name.substr(0, dot) + " -f " + name.substr(dot + 1) +
                        " '" + (scratch / name).string() + "' >/dev/null 2>&1";
  std::system(command.c_str());
  fs::rename(scratch / name, home / name, error);
  fs::remove_all(scratch, error);
  if (fs::exists(home / name / "LC_CTYPE")) return true;
  ADD_FAILURE() << "localedef could not build " << name << " (Debian's locales package)";
  return false;
}

std::vector<std::string> localeEnvironment(const std::string& name) {
  if (isBuiltIn(name)) return {"LC_ALL=" + name};
  if (!buildLocale(name)) return {};
  return {"LOCPATH=" TARN_TEST_LOCALES, "LC_ALL=" + name};
}

bool useLocaleHere(const std::string& name) {
  if (isBuiltIn(name)) return true;
  if (!buildLocale(name)) return false;
  setenv("LOCPATH", TARN_TEST_LOCALES, 1);
  return true;
}
