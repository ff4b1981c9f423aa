// The real tarn and tarn32 with clients of another user on the machine: they
// get nothing from either port and their code never runs, while the user's
// own clients are served. A client runs as another user in a child process
// that drops root's rights, so these tests need root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net.h"
#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

enum : uint8_t { kReady = 1, kResult = 9 };

static const uid_t kOtherUser = 65534;  // nobody

// A child's exit status when it could not become the other user or could
// not connect.
static const int kChildSetupFailed = 3;

static const char* const kBinaries[] = {TARN_BINARY, TARN32_BINARY};

// An evaluation and a console input that would each create a file in
// directory.
static ByteString intrusion(const std::string& directory, int n) {
  std::string name = directory + "/" + std::to_string(n);
  return clientFrame(evaluateMessage(1, "x", "file.create('" + name + "-evaluated')")) +
         clientFrame(inputMessage(n, "file.create('" + name + "-input')\n"));
}

// Turns the calling process into kOtherUser, without root's groups.
static bool becomeOtherUser() {
  return setgroups(0, nullptr) == 0 && setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0;
}

// Reads until the server ends the connection, for at most 30 s. Returns the
// count of bytes received; sets *closed when the connection ended.
static long readUntilClosed(int socket, bool* closed) {
  long count = 0;
  *closed = false;
  uint8_t buffer[65536];
  while (netWaitReadable(socket, 30000) > 0) {
    long n = netRecv(socket, buffer, sizeof buffer);
    if (n <= 0) {
      *closed = true;
      break;
    }
    count += n;
  }
  return count;
}

// The child's part in ClientGetsNothingAndItsCodeNeverRuns and
// HelpServerServesTheOtherUserNothing: connects as
// kOtherUser, sends bytes, and writes two longs to report: the count of
// bytes it received, and -1 when the server kept the connection open (else
// 0). Never returns.
[[noreturn]] static void intrudeOnce(int port, const ByteString& bytes, int report) {
  if (!becomeOtherUser()) _exit(kChildSetupFailed);
  int socket = netConnectLoopback(port);
  if (socket < 0) _exit(kChildSetupFailed);
  netSendAll(socket, bytes.data(), bytes.size());
  bool closed = false;
  long counts[2] = {readUntilClosed(socket, &closed), closed ? 0 : -1};
  ssize_t written = write(report, counts, sizeof counts);
  _exit(written == static_cast<ssize_t>(sizeof counts) ? 0 : kChildSetupFailed);
}

// The child's part in ClientsThatSendAndCloseAtOnceRunNothing: connects as kOtherUser count times, and
// each time sends its intrusion and closes at once. Never returns.
[[noreturn]] static void intrudeAndLeave(int port, const std::string& directory, int count) {
  std::vector<ByteString> messages;
  for (int i = 0; i < count; i++) messages.push_back(intrusion(directory, i));
  if (!becomeOtherUser()) _exit(kChildSetupFailed);
  for (const ByteString& bytes : messages) {
    int socket = netConnectLoopback(port);
    if (socket < 0) _exit(kChildSetupFailed);
    netSendAll(socket, bytes.data(), bytes.size());
    netClose(socket);
  }
  _exit(0);
}

// The child's part in OrphanedSocketIsNotTakenForRoots: connects as
// kOtherUser, sends bytes, and closes once the server's system has
// acknowledged the end of them, so that the kernel keeps the socket as one
// that no process owns. Never returns.
[[noreturn]] static void intrudeAndOrphan(int port, const ByteString& bytes) {
  if (!becomeOtherUser()) _exit(kChildSetupFailed);
  int socket = netConnectLoopback(port);
  if (socket < 0) _exit(kChildSetupFailed);
  netSendAll(socket, bytes.data(), bytes.size());
  if (netFinishSending(socket, 30000) != 0) _exit(kChildSetupFailed);
  netClose(socket);
  _exit(0);
}

// The child's part in the tests of help servers that R starts itself: as
// kOtherUser, for the given time, connects to port again and again (a moment
// when nothing listens there counts as no connection) and sends each time
// the next request of paths, reading until the server ends the connection.
// Writes two longs to report: the count of bytes received in all, and of
// connections made. Never returns.
[[noreturn]] static void intrudeRepeatedly(int port, const std::vector<ByteString>& requests,
                                           double seconds, int report) {
  if (!becomeOtherUser()) _exit(kChildSetupFailed);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long counts[2] = {0, 0};
  for (size_t i = 0; std::chrono::steady_clock::now() < end; i++) {
    int socket = netConnectLoopback(port);
    if (socket < 0) {
      usleep(10000);
      continue;
    }
    const ByteString& bytes = requests[i % requests.size()];
    netSendAll(socket, bytes.data(), bytes.size());
    bool closed = false;
    counts[0] += readUntilClosed(socket, &closed);
    counts[1]++;
    netClose(socket);
  }
  ssize_t written = write(report, counts, sizeof counts);
  _exit(written == static_cast<ssize_t>(sizeof counts) ? 0 : kChildSetupFailed);
}

// Waits for the child and returns its exit status, or -1.
static int childStatus(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class OtherUser : public ::testing::Test {
 protected:
  Program tarn;
  TestClient client;
  TarnPorts ports;
  std::string directory;  // where a client's code, if run, leaves its files

  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root, to run a client as another user (uid 65534)";
    char name[] = "/tmp/tarn-other-user-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    directory = name;
  }

  void TearDown() override {
    if (!directory.empty()) std::filesystem::remove_all(directory);
  }

  bool start(const char* binary) {
    return startConnected(&tarn, &client, binary, {}, {}, &ports);
  }

  // True when code, evaluated for the user's own client, gives the double
  // 0: checks the result message, spelled out from the value encoding (a
  // double vector of length 1 whose element has all bits zero).
  static bool evaluatesToZero(TestClient* from, const std::string& code) {
    sendFrame(from, evaluateMessage(1, "n", code));
    ByteString m;
    if (!nextMessageOfKind(from, kResult, &m, 60)) return false;
    return m == cat({{kResult}, str("n"), {2, 96, 9}, u64(1), {17}, u64(1), {3, 0, 0}, u64(0),
                     {153}});
  }

  bool noFilesLeft(TestClient* from) {
    return evaluatesToZero(from, "as.double(length(list.files('" + directory + "')))");
  }

  // A child started by startChild, whose report the test reads.
  struct Child {
    pid_t pid = -1;
    int report = -1;
  };

  // Runs part (a function of the report's writing end that never returns)
  // in a child, as the test goes on. False when it cannot start.
  template <typename Part>
  static bool startChild(Part part, Child* child) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    child->pid = fork();
    if (child->pid < 0) return false;
    if (child->pid == 0) part(report[1]);
    close(report[1]);
    child->report = report[0];
    return true;
  }

  // Waits for the child's two longs and its end; false when it failed.
  static bool childReport(Child* child, long counts[2]) {
    ssize_t got = read(child->report, counts, 2 * sizeof(long));
    close(child->report);
    return childStatus(child->pid) == 0 && got == static_cast<ssize_t>(2 * sizeof(long));
  }

  // Runs intrudeOnce in a child as kOtherUser; false when the child failed.
  // counts receives what it reported.
  static bool intrudeInChild(int port, const ByteString& bytes, long counts[2]) {
    Child child;
    return startChild([&](int report) { intrudeOnce(port, bytes, report); }, &child) &&
           childReport(&child, counts);
  }
};

TEST_F(OtherUser, ClientGetsNothingAndItsCodeNeverRuns) {
  for (const char* binary : kBinaries) {
    SCOPED_TRACE(binary);
    ASSERT_TRUE(start(binary));
    long counts[2] = {-1, -1};
    ASSERT_TRUE(intrudeInChild(ports.tcp, intrusion(directory, 0), counts));
    EXPECT_EQ(counts[0], 0) << "bytes the other user received";
    EXPECT_EQ(counts[1], 0) << "the server kept the connection open";
    EXPECT_TRUE(noFilesLeft(&client));
    EXPECT_TRUE(waitForErrorOutput(&tarn,
                                   "Refused a connection from uid 65534: only the user running "
                                   "Tarn (uid 0) and root may connect\n"))
        << tarn.err;
  }
}

TEST_F(OtherUser, ClientsThatSendAndCloseAtOnceRunNothing) {
  const int kConnections = 50;
  for (const char* binary : kBinaries) {
    SCOPED_TRACE(binary);
    ASSERT_TRUE(start(binary));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) intrudeAndLeave(ports.tcp, directory, kConnections);
    EXPECT_TRUE(noFilesLeft(&client));  // served while they come
    ASSERT_EQ(childStatus(child), 0);
    // Accepted after all of them: once it is greeted, each was refused or
    // handed to its receiving thread.
    TestClient later;
    ASSERT_TRUE(connectClient(&later, ports.tcp));
    ByteString m;
    ASSERT_TRUE(nextMessageOfKind(&later, kReady, &m, 60));
    EXPECT_TRUE(noFilesLeft(&later));
    EXPECT_TRUE(waitForErrorOutput(&tarn, "Refused a connection")) << tarn.err;
  }
}

TEST_F(OtherUser, OrphanedSocketIsNotTakenForRoots) {
  tarn.openFileLimit = kFewDescriptors;
  for (const char* binary : kBinaries) {
    SCOPED_TRACE(binary);
    ASSERT_TRUE(start(binary));
    // While tarn cannot accept, the other user's client sends, closes, and
    // leaves a socket that the kernel lists as root's with no inode by the
    // time tarn takes the connection.
    std::vector<int> held;
    ASSERT_TRUE(exhaustDescriptors(&tarn, ports.tcp, kFewDescriptors, &held)) << tarn.err;
    ByteString bytes = intrusion(directory, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) intrudeAndOrphan(ports.tcp, bytes);
    ASSERT_EQ(childStatus(child), 0);
    for (int socket : held) netClose(socket);
    TestClient later;
    ASSERT_TRUE(connectWithin(&tarn, &later, ports.tcp, 60));
    ByteString m;
    ASSERT_TRUE(nextMessageOfKind(&later, kReady, &m, 60));
    EXPECT_TRUE(noFilesLeft(&later));
    EXPECT_TRUE(waitForErrorOutput(&tarn,
                                   "Refused a connection: the peer closed its socket before Tarn "
                                   "could tell who it belonged to, " +
                                       std::to_string(bytes.size()) + " bytes not read\n"))
        << tarn.err;
  }
}

TEST_F(OtherUser, HelpServerServesTheOtherUserNothing) {
  struct Request {
    const char* name;
    const char* path;
  };
  // An example would set x and xm in the user's global environment; the
  // file is one of R's session directory, written by the user's R.
  const Request requests[] = {
      {"example run", "/library/base/Example/mean?local=FALSE"},
      {"session file", "/session/tarn-private.txt"},
  };
  for (const char* binary : kBinaries) {
    SCOPED_TRACE(binary);
    ASSERT_TRUE(start(binary));
    ASSERT_TRUE(evaluatesToZero(
        &client, "as.double(!file.create(file.path(tempdir(), 'tarn-private.txt')))"));
    for (const Request& r : requests) {
      SCOPED_TRACE(r.name);
      long counts[2] = {-1, -1};
      ASSERT_TRUE(intrudeInChild(ports.help, httpGetRequest(r.path), counts));
      EXPECT_EQ(counts[0], 0) << "bytes the other user received";
      EXPECT_EQ(counts[1], 0) << "the help server kept the connection open";
    }
    EXPECT_TRUE(evaluatesToZero(&client, "as.double(sum(c('x', 'xm') %in% ls(globalenv())))"));
    EXPECT_TRUE(waitForErrorOutput(&tarn,
                                   "Refused a help server connection from uid 65534: only the "
                                   "user running Tarn (uid 0) and root may connect\n"))
        << tarn.err;
    std::string index = httpGetReply(ports.help, "/doc/html/packages.html");
    EXPECT_EQ(index.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << index.substr(0, 200);
    EXPECT_NE(index.find("The R Base Package"), std::string::npos);
  }
}

TEST_F(OtherUser, HelpServerRestartedByRCodeAdmitsTheSameUsers) {
  for (const char* binary : kBinaries) {
    SCOPED_TRACE(binary);
    ASSERT_TRUE(start(binary));
    ASSERT_TRUE(evaluatesToZero(
        &client, "as.double(suppressMessages({tools::startDynamicHelp(FALSE); "
                 "tools::startDynamicHelp(TRUE)}) != " + std::to_string(ports.help) + ")"));
    long counts[2] = {-1, -1};
    ASSERT_TRUE(intrudeInChild(
        ports.help, httpGetRequest("/library/base/Example/mean?local=FALSE"), counts));
    EXPECT_EQ(counts[0], 0) << "bytes the other user received";
    EXPECT_TRUE(evaluatesToZero(&client, "as.double(sum(c('x', 'xm') %in% ls(globalenv())))"));
    std::string index = httpGetReply(ports.help, "/doc/html/packages.html");
    EXPECT_EQ(index.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << index.substr(0, 200);
  }
}

// Whether the user's own request for path on port gets R's reply "200 OK"
// within seconds, asked again while the server is away for a restart.
static bool servedToOwnUser(int port, const std::string& path, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    if (httpGetReply(port, path).rfind("HTTP/1.0 200 OK\r\n", 0) == 0) return true;
    usleep(10000);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// The other user's requests to a help server that R started itself: an
// example that would set x and xm in the user's global environment, and a
// help page.
static std::vector<ByteString> helpIntrusions() {
  return {httpGetRequest("/library/base/Example/mean?local=FALSE"),
          httpGetRequest("/session/tarn-private.txt"), httpGetRequest("/doc/html/packages.html")};
}

// A help server that R code restarts is checked during the rest of the same
// input too, where R runs the server's handlers inside its own waits
// (Sys.sleep) before Tarn processes any event. Each input prints its mark
// once the help server has been restarted (the echo of the input does not
// contain it); the other user then asks again and again, and the user's own
// requests are served, all before the input ends.
TEST_F(OtherUser, HelpServerRestartedByAnInputServesTheOtherUserNothingWhileItRuns) {
  struct Row {
    const char* name;
    const char* input;
    double intrusionSeconds;
  };
  const Row rows[] = {
      {"restart, then sleep",
       "tools::startDynamicHelp(FALSE); tools::startDynamicHelp(TRUE); "
       "cat('help', 'restarted\\n'); Sys.sleep(8)\n",
       2},
      {"restart loop",
       "tools::startDynamicHelp(FALSE); tools::startDynamicHelp(TRUE); "
       "cat('help', 'restarted\\n'); "
       "for (i in 1:40) { tools::startDynamicHelp(FALSE); tools::startDynamicHelp(TRUE); "
       "Sys.sleep(0.2) }\n",
       3},
  };
  for (const TarnBinary& binary : kTarnBinaries) {
    SCOPED_TRACE(binary.name);
    ASSERT_TRUE(start(binary.path));
    ASSERT_TRUE(evaluatesToZero(
        &client, "as.double(!file.create(file.path(tempdir(), 'tarn-private.txt')))"));
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      tarn.out.clear();
      sendFrame(&client, inputMessage(1, row.input));
      ASSERT_TRUE(waitForOutput(&tarn, "help restarted\n", 60)) << tarn.out;
      Child child;
      ASSERT_TRUE(startChild(
          [&](int report) {
            intrudeRepeatedly(ports.help, helpIntrusions(), row.intrusionSeconds, report);
          },
          &child));
      long counts[2] = {-1, -1};
      ASSERT_TRUE(childReport(&child, counts));
      EXPECT_EQ(counts[0], 0) << "bytes the other user received";
      EXPECT_GT(counts[1], 0) << "the other user's connections";
      EXPECT_TRUE(servedToOwnUser(ports.help, "/doc/html/packages.html", 3));
      ByteString m;
      EXPECT_FALSE(nextMessageOfKind(&client, 7, &m, 0.01)) << "the input ended too soon";
      ASSERT_TRUE(nextMessageOfKind(&client, 7, &m, 60));
      EXPECT_TRUE(evaluatesToZero(&client, "as.double(sum(c('x', 'xm') %in% ls(globalenv())))"));
    }
    EXPECT_TRUE(waitForErrorOutput(&tarn,
                                   "Refused a help server connection from uid 65534: only the "
                                   "user running Tarn (uid 0) and root may connect\n"))
        << tarn.err;
  }
}

// A user's profile that starts a help server on a port of its own and then
// sleeps: R runs that server inside its set-up, before Tarn is ready.
TEST_F(OtherUser, HelpServerStartedByAProfileServesTheOtherUserNothing) {
  int helpPort = freePort();
  std::string profile = directory + "/profile.R";
  {
    std::ofstream file(profile);
    file << "options(help.ports = " << helpPort << "); tools::startDynamicHelp(TRUE); "
         << "cat('profile', 'sleeps\\n'); Sys.sleep(10); cat('profile', 'awake\\n')\n";
  }
  for (const TarnBinary& binary : kTarnBinaries) {
    SCOPED_TRACE(binary.name);
    int port = freePort();
    ASSERT_TRUE(startProgram(&tarn, binary.path,
                             {"-p", std::to_string(port), "-h", std::to_string(freePort())},
                             {"R_PROFILE_USER=" + profile}));
    ASSERT_TRUE(waitForOutput(&tarn, "profile sleeps\n", 60)) << tarn.out;
    Child child;
    ASSERT_TRUE(startChild(
        [&](int report) { intrudeRepeatedly(helpPort, helpIntrusions(), 2, report); }, &child));
    long counts[2] = {-1, -1};
    ASSERT_TRUE(childReport(&child, counts));
    EXPECT_EQ(counts[0], 0) << "bytes the other user received";
    EXPECT_GT(counts[1], 0) << "the other user's connections";
    EXPECT_TRUE(servedToOwnUser(helpPort, "/doc/html/packages.html", 3));
    EXPECT_FALSE(waitForOutput(&tarn, "profile awake", 0.1)) << "the profile's sleep ended";
    ASSERT_TRUE(connectWithin(&tarn, &client, port, 60));
    ByteString m;
    ASSERT_TRUE(nextMessageOfKind(&client, kReady, &m, 60));
    EXPECT_TRUE(evaluatesToZero(&client, "as.double(sum(c('x', 'xm') %in% ls(globalenv())))"));
    EXPECT_TRUE(waitForErrorOutput(&tarn, "Refused a help server connection from uid 65534"))
        << tarn.err;
  }
}
