// Where an R installation keeps its shared files, documentation and headers.
// R on Linux takes them from R_SHARE_DIR, R_DOC_DIR and R_INCLUDE_DIR, which
// R's start script (R_HOME/bin/R) sets before it runs R; an embedding
// program has to set them itself. (On Windows R keeps them under R_HOME and
// needs no variables; this layer has no Windows counterpart.)
#pragma once

#include <string>

// The value that the start script text of the installation rhome gives the
// variable name, or empty when it assigns none that is plain data: a path,
// possibly quoted, in which only $R_HOME or $R_HOME_DIR (with or without
// braces) is expanded, to rhome. Only assignments at the start of a line
// count, the first one of each name; the script is never run.
std::string rDirectoryFromScript(const std::string& script, const std::string& name,
                                 const std::string& rhome);

// Sets R_SHARE_DIR, R_DOC_DIR and R_INCLUDE_DIR as the start script of the
// installation rhome sets them, each unless the environment already holds a
// value for it that is not empty. A variable the script does not give (or
// an installation without the script) gets rhome's own share, doc or include
// directory, as an installation that does not split its directories has
// them. Call before R starts.
void rSetInstallationDirectories(const std::string& rhome);
