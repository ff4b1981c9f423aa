// R's q() ends the process through exit() while client threads still run:
// clients keep connecting, sending and leaving until it is gone, and the
// status that q() was given must come out every time.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "tests/bytes.h"
#include "tests/program.h"
#include "tests/test_client.h"

// Clients that come and go until stop is set: each takes its greeting's
// first message, asks for an evaluation, an input and a listing, starts a
// frame it never finishes, and leaves with the answers unread.
static void comeAndGo(int port, const std::atomic<bool>* stop, std::atomic<int>* visits) {
  while (!stop->load()) {
    TestClient visitor;
    if (!connectClient(&visitor, port)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // gone already
      continue;
    }
    ByteString m;
    nextMessage(&visitor, &m, 5);
    sendFrame(&visitor, evaluateMessage(1, "v", "1:10"));
    sendFrame(&visitor, inputMessage(9, "invisible(1)\n"));
    sendFrame(&visitor, environmentRequest("v"));
    sendBytes(&visitor, i32(100) + ByteString{3, 1});
    (*visits)++;
  }
}

// One round: tarn up, visitors busy, then q() from another client. Returns
// the exit status as waitForExit gives it, or -2 when tarn did not start.
static int quitWhileClientsComeAndGo(const char* binary, std::string* err) {
  const int kVisitors = 3;
  Program tarn;
  TestClient quitter;
  TarnPorts ports;
  if (!startConnected(&tarn, &quitter, binary, {}, {}, &ports)) return -2;
  std::atomic<bool> stop{false};
  std::atomic<int> visits{0};
  std::vector<std::thread> visitors;
  for (int i = 0; i < kVisitors; i++) visitors.emplace_back(comeAndGo, ports.tcp, &stop, &visits);
  // Reads what the server broadcasts, so that it never waits on quitter,
  // until the connection ends with the process.
  std::thread reader([&quitter] {
    ByteString m;
    while (nextMessage(&quitter, &m, 60)) {
    }
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (visits.load() < 2 * kVisitors && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  sendFrame(&quitter, inputMessage(1, "q('no', status = 3)\n"));
  int status = waitForExit(&tarn, 30);
  stop = true;
  for (std::thread& t : visitors) t.join();
  reader.join();
  *err = tarn.err;
  return status;
}

TEST(Exit, QuitEndsWithItsStatusWhileClientsComeAndGo) {
  const int kRounds = 3;
  for (const char* binary : {TARN_BINARY, TARN32_BINARY}) {
    for (int round = 0; round < kRounds; round++) {
      SCOPED_TRACE(std::string(binary) + ", round " + std::to_string(round));
      std::string err;
      ASSERT_EQ(quitWhileClientsComeAndGo(binary, &err), 3) << err;
    }
  }
}

// The names in directory.
static std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

// Whether directory holds R's session directory (Rtmp and a suffix). Other
// entries may come and go while R starts.
static bool holdsSessionDirectory(const std::string& directory) {
  for (const std::string& name : entries(directory))
    if (name.rfind("Rtmp", 0) == 0) return true;
  return false;
}

// Waits until R has made its session directory in directory (generous cap:
// R starts in this time).
static bool waitForSessionDirectory(const std::string& directory) {
  for (int tries = 0; tries < 6000; tries++) {
    if (holdsSessionDirectory(directory)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A taken port ends the process from the server thread while R starts in
// the main thread. Read at once, the bind's error line lets it end before
// or after R has made its session directory (a few rounds meet both); held
// unread until R has made it, the line makes the end come after. Either way
// the temporary directory is left as empty as it was given, and the text
// and status stay those of the failed bind.
TEST(Exit, FailedBindLeavesNoSessionDirectory) {
  struct Case {
    const char* name;
    bool holdOutput;
    int rounds;
  };
  const Case cases[] = {{"output read at once", false, 3},
                        {"output held until R made its directory", true, 1}};
  for (const char* binary : {TARN_BINARY, TARN32_BINARY}) {
    for (const Case& c : cases) {
      for (int round = 0; round < c.rounds; round++) {
        SCOPED_TRACE(std::string(binary) + ", " + c.name + ", round " + std::to_string(round));
        int port = freePort();
        int holder = holdPort(port);
        ASSERT_GE(holder, 0);
        char temporary[] = "/tmp/tarn-tmpdir-XXXXXX";
        ASSERT_NE(mkdtemp(temporary), nullptr);
        Program tarn;
        tarn.holdOutput = c.holdOutput;
        ASSERT_TRUE(startProgram(&tarn, binary,
                                 {"-p", std::to_string(port), "-h", std::to_string(freePort())},
                                 {std::string("TMPDIR=") + temporary}));
        if (c.holdOutput) {
          EXPECT_TRUE(waitForSessionDirectory(temporary));
        }
        EXPECT_EQ(waitForExit(&tarn), 255);
        EXPECT_NE(tarn.out.find("Error calling bind(): 98\n"), std::string::npos);
        EXPECT_EQ(entries(temporary), std::vector<std::string>{});
        std::filesystem::remove_all(temporary);
        netClose(holder);
      }
    }
  }
}
