// R's help in the real tarn and tarn32 as in plain R: R's documentation,
// shared files and headers are where the installation's own start script
// (R_HOME/bin/R) puts them, so help search works and the help server's /doc
// pages are plain R's. Also for another installation, named with -r or
// R_HOME, which keeps them under its own home.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

namespace fs = std::filesystem;

enum : uint8_t { kResult = 9 };

static const char kDirectories[] = "R.home('doc'), R.home('share'), R.home('include')";

// What the shell command prints on its standard output, without a last line
// end.
static std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// What plain R, started by the start script rScript, prints for the values
// of code, separated by '|'.
static std::string plainR(const std::string& rScript, const std::string& code) {
  return commandOutput(rScript + " --vanilla --no-echo -e \"cat(" + code + ", sep = '|')\"");
}

// Replaces each line of text that starts with name= by name=value.
static std::string assign(std::string text, const std::string& name, const std::string& value) {
  std::istringstream lines(text);
  std::string line;
  std::string out;
  while (std::getline(lines, line)) {
    if (line.compare(0, name.size() + 1, name + "=") == 0) line = name + "=" + value;
    out += line + "\n";
  }
  return out;
}

// An installation of its own at home, made of the one at from: its entries
// linked, but a start script that names home as R's home and keeps the
// three directories under it, as an installation that does not split them;
// they are linked to from's.
static void makeUnsplitInstallation(const std::string& from, const std::string& home) {
  fs::create_directories(home + "/bin");
  for (const fs::directory_entry& e : fs::directory_iterator(from))
    if (e.path().filename() != "bin")
      fs::create_symlink(e.path(), fs::path(home) / e.path().filename());
  for (const fs::directory_entry& e : fs::directory_iterator(from + "/bin"))
    if (e.path().filename() != "R")
      fs::create_symlink(e.path(), fs::path(home + "/bin") / e.path().filename());
  std::ifstream in(from + "/bin/R");
  std::stringstream script;
  script << in.rdbuf();
  std::string text = assign(script.str(), "R_HOME_DIR", home);
  const char* const names[][2] = {
      {"R_SHARE_DIR", "share"}, {"R_INCLUDE_DIR", "include"}, {"R_DOC_DIR", "doc"}};
  for (const auto& n : names) {
    text = assign(text, n[0], std::string("${R_HOME}/") + n[1]);
    std::string target = plainR(from + "/bin/R", std::string("R.home('") + n[1] + "')");
    fs::create_symlink(target, home + "/" + n[1]);
  }
  std::ofstream(home + "/bin/R") << text;
  fs::permissions(home + "/bin/R", fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
}

// Plain R's help server for the start script rScript, on a free port.
struct PlainHelpServer {
  Program r;
  int port = 0;
};

static bool startPlainHelpServer(PlainHelpServer* server, const std::string& rScript) {
  server->port = freePort();
  std::string code = "options(help.ports = " + std::to_string(server->port) +
                     "); tools::startDynamicHelp(); cat('listening', 'now\\n'); Sys.sleep(600)";
  return startProgram(&server->r, rScript, {"--vanilla", "--no-echo", "-e", code}) &&
         waitForOutput(&server->r, "listening now\n", 60);
}

class RHelp : public ::testing::Test {
 protected:
  std::string buildHome = commandOutput("R RHOME");
  std::string other;  // the other installation

  void SetUp() override {
    char name[] = "/tmp/tarn-installation-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    other = name;
    makeUnsplitInstallation(buildHome, other + "/R");
  }

  void TearDown() override {
    if (!other.empty()) fs::remove_all(other);
  }
};

TEST_F(RHelp, DocumentationSearchAndHelpPagesAreAsInPlainR) {
  struct Row {
    const char* name;
    std::string home;  // the installation that Tarn and plain R run
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const Row rows[] = {
      {"the installation the build found", buildHome, {}, {}},
      {"another given with -r", other + "/R", {"-r", other + "/R"}, {}},
      {"another given in R_HOME", other + "/R", {}, {"R_HOME=" + other + "/R"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string rScript = row.home + "/bin/R";
    std::string directories = plainR(rScript, kDirectories);
    ASSERT_NE(directories, "");
    PlainHelpServer plain;
    ASSERT_TRUE(startPlainHelpServer(&plain, rScript)) << plain.r.err;
    for (const TarnBinary& binary : kTarnBinaries) {
      SCOPED_TRACE(binary.name);
      Program tarn;
      TestClient client;
      TarnPorts ports;
      ASSERT_TRUE(startConnected(&tarn, &client, binary.path, row.args, row.env, &ports));
      sendFrame(&client,
                evaluateMessage(1, "d",
                                std::string("paste(") + kDirectories +
                                    ", R.home(), nrow(help.search('mean')$matches) > 0, "
                                    "sep = '|')"));
      ByteString m;
      ASSERT_TRUE(nextMessageOfKind(&client, kResult, &m, 120)) << tarn.out;
      EXPECT_EQ(resultString(m), directories + "|" + row.home + "|TRUE");
      for (const char* path : {"/doc/html/index.html", "/doc/html/R.css"}) {
        SCOPED_TRACE(path);
        std::string reply = httpGetReply(ports.help, path);
        EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
        EXPECT_TRUE(reply == httpGetReply(plain.port, path)) << reply.substr(0, 400);
      }
    }
  }
}
