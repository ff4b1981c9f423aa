// The real tarn and tarn32 with clients of another user on the machine: they
// get nothing from either port and their code never runs, while the user's
// own clients are served. A client runs as another user in a child process
// that drops root's rights, so these tests need root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

// An HTTP/1.0 request for path, to which R's help server replies and closes.
static ByteString httpGet(const std::string& path) {
  std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  return ByteString(request.begin(), request.end());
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

  // Runs intrudeOnce in a child as kOtherUser; false when the child failed.
  // counts receives what it reported.
  static bool intrudeInChild(int port, const ByteString& bytes, long counts[2]) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) intrudeOnce(port, bytes, report[1]);
    close(report[1]);
    ssize_t got = read(report[0], counts, 2 * sizeof(long));
    close(report[0]);
    return childStatus(child) == 0 && got == static_cast<ssize_t>(2 * sizeof(long));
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

// The user's own reading of the help index over the help port: R's whole
// reply to an HTTP/1.0 request, which R ends by closing.
static std::string ownHelpPage(int port, const std::string& path) {
  int socket = netConnectLoopback(port);
  if (socket < 0) return "<no connection>";
  ByteString request = httpGet(path);
  netSendAll(socket, request.data(), request.size());
  std::string reply;
  uint8_t buffer[65536];
  while (netWaitReadable(socket, 30000) > 0) {
    long n = netRecv(socket, buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
  netClose(socket);
  return reply;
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
      ASSERT_TRUE(intrudeInChild(ports.help, httpGet(r.path), counts));
      EXPECT_EQ(counts[0], 0) << "bytes the other user received";
      EXPECT_EQ(counts[1], 0) << "the help server kept the connection open";
    }
    EXPECT_TRUE(evaluatesToZero(&client, "as.double(sum(c('x', 'xm') %in% ls(globalenv())))"));
    EXPECT_TRUE(waitForErrorOutput(&tarn,
                                   "Refused a help server connection from uid 65534: only the "
                                   "user running Tarn (uid 0) and root may connect\n"))
        << tarn.err;
    std::string index = ownHelpPage(ports.help, "/doc/html/packages.html");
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
    ASSERT_TRUE(intrudeInChild(ports.help, httpGet("/library/base/Example/mean?local=FALSE"),
                               counts));
    EXPECT_EQ(counts[0], 0) << "bytes the other user received";
    EXPECT_TRUE(evaluatesToZero(&client, "as.double(sum(c('x', 'xm') %in% ls(globalenv())))"));
    std::string index = ownHelpPage(ports.help, "/doc/html/packages.html");
    EXPECT_EQ(index.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << index.substr(0, 200);
  }
}
