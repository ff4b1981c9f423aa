#include "platform/r_directories.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

static bool isNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The length of the expansion of R_HOME or R_HOME_DIR that starts at
// value[at], a '$'; 0 when another expansion starts there.
static size_t homeExpansionLength(const std::string& value, size_t at) {
  static const char* const kExpansions[] = {"${R_HOME}", "${R_HOME_DIR}", "$R_HOME_DIR",
                                            "$R_HOME"};
  for (const char* expansion : kExpansions) {
    std::string e = expansion;
    if (value.compare(at, e.size(), e) != 0) continue;
    size_t next = at + e.size();
    bool braced = e[1] == '{';
    if (braced || next == value.size() || !isNameCharacter(value[next])) return e.size();
  }
  return 0;
}

// Expands value, an unquoted or double-quoted word of the script, into out
// when its only expansions are of R_HOME or R_HOME_DIR; false when it holds
// anything else that a shell would act on.
static bool expandWord(const std::string& value, const std::string& rhome, std::string* out) {
  static const std::string kShellCharacters = "`\\\"'$;&|<>()*?[]{}~#! \t";
  out->clear();
  for (size_t i = 0; i < value.size();) {
    size_t n = value[i] == '$' ? homeExpansionLength(value, i) : 0;
    if (n > 0) {
      out->append(rhome);
      i += n;
    } else if (kShellCharacters.find(value[i]) != std::string::npos) {
      return false;
    } else {
      out->push_back(value[i++]);
    }
  }
  return true;
}

// Whether word, the right-hand side of an assignment, is plain data, and its
// value as the shell assigns it then: single quotes keep a word as it is;
// without quotes or in double quotes only R_HOME is expanded.
static bool wordValue(const std::string& word, const std::string& rhome, std::string* out) {
  bool quoted = word.size() >= 2 && word.front() == word.back();
  if (quoted && word.front() == '\'') {
    *out = word.substr(1, word.size() - 2);
    return out->find('\'') == std::string::npos;
  }
  if (quoted && word.front() == '"')
    return expandWord(word.substr(1, word.size() - 2), rhome, out);
  return expandWord(word, rhome, out);
}

std::string rDirectoryFromScript(const std::string& script, const std::string& name,
                                 const std::string& rhome) {
  std::istringstream lines(script);
  std::string line;
  std::string prefix = name + "=";
  while (std::getline(lines, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string word = line.substr(prefix.size());
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back())))
      word.pop_back();
    std::string value;
    return wordValue(word, rhome, &value) ? value : std::string();
  }
  return "";
}

void rSetInstallationDirectories(const std::string& rhome) {
  static const struct {
    const char* variable;
    const char* directory;
  } kDirectories[] = {
      {"R_SHARE_DIR", "share"}, {"R_INCLUDE_DIR", "include"}, {"R_DOC_DIR", "doc"}};
  std::ifstream file(rhome + "/bin/R");
  std::stringstream script;
  if (file) script << file.rdbuf();
  for (const auto& d : kDirectories) {
    const char* set = std::getenv(d.variable);
    if (set != nullptr && set[0] != '\0') continue;
    std::string value = rDirectoryFromScript(script.str(), d.variable, rhome);
    if (value.empty()) value = rhome + "/" + d.directory;
    setenv(d.variable, value.c_str(), 1);
  }
}
