// Evaluation for clients and the environment listing, against a real R. A
// loopback connection registered in the client list receives what they
// broadcast. The R thread sends before it returns, so a request that got no
// answer shows as the next request's answer arriving first.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/threads.h"
#include "platform/net.h"
#include "rhost/evaluate.h"
#include "server/client_list.h"
#include "tests/bytes.h"
#include "tests/embedded_r.h"
#include "tests/test_client.h"

using Payload = ByteString;

// The answer to one evaluation request: the kind byte 9 (the kind the large-message test calls
// kResult), the request id as a string, then the value's bytes.
static Payload result(const std::string& requestId, const Payload& value) {
  return cat({{9}, str(requestId), value});
}

// The answer to a listing of R_GlobalEnv; count is written as 64 bits and must equal the number of
// entries concatenated in values.
static Payload listing(uint64_t count, const Payload& values) {
  return cat({{10}, str("R_GlobalEnv"), u64(count), values});
}

// A single integer v, optionally under a name.
static Payload oneInt(int v, const std::string& name = "") {
  // Without a name the bytes are a bare value, as in a result; with one they form a listing entry,
  // as in oneInt(5, "x").
  Payload named = name.empty() ? Payload() : cat({{0x01}, str(name)});
  // v fills a single byte, so this helper serves values 0 to 255 only; oneInt(2) puts 2 there.
  return cat({named, {0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1),
              {0x01, 0x00, 0, 0, 0, static_cast<uint8_t>(v), 0x99}});
}

// Paired with the accepted socket in ClientList; TearDown looks the entry up by the same pair.
static const int32_t kTestConnection = 4242;

class Evaluation : public ::testing::Test {
 protected:
  int listener = -1;
  int serverSide = -1;
  TestClient client;

  // Each test gets a fresh loopback pair whose server end sits in ClientList, so what R sends to
  // clients reaches client, and starts from an empty global environment.
  void SetUp() override {
    int port = netFreeLoopbackPort();
    NetAddress address;
    netLoopbackAddress(&address, port);
    listener = netSocket();
    ASSERT_EQ(netBind(listener, &address), 0);
    ASSERT_EQ(netListen(listener, 1), 0);
    ASSERT_TRUE(connectClient(&client, port));
    NetAddress peer;
    serverSide = netAccept(listener, &peer);
    ASSERT_GE(serverSide, 0);
    // ClientList is shared with the threads that broadcast, so it changes only under the global
    // lock.
    lockGlobal();
    ClientList.push_back({kTestConnection, serverSide});
    unlockGlobal();
    // all.names = TRUE also removes dot names such as .hidden, which a later test lists.
    evaluateSilently("rm(list = ls(all.names = TRUE))");
  }

  void TearDown() override {
    lockGlobal();
    // A negative index means the entry is gone, and nothing is erased.
    int32_t index = findClient({kTestConnection, serverSide});
    if (index >= 0) ClientList.erase(ClientList.begin() + index);
    unlockGlobal();
    // The entry leaves the list before its socket closes, so the list never names a closed
    // descriptor.
    netClose(serverSide);
    netClose(listener);
  }

  // A failed read is recorded without stopping the test and returns an empty payload, which then
  // fails the comparison that follows.
  Payload next() {
    Payload payload;
    EXPECT_TRUE(nextMessage(&client, &payload));
    return payload;
  }
};

// None of these five is answered, so the first message to arrive must be the answer for "braces".
TEST_F(Evaluation, CodeThatDoesNotParseGetsNoAnswer) {
  // The parser's own error (an unknown escape) included.
  for (const char* code : {"1 +", "(1", "'abc", "1L; 2L", "'\\q'"})
    evaluateForClient("bad", code, false);
  evaluateForClient("braces", "{1L; 2L}", false);
  // A braced block answers with its last value, 2.
  EXPECT_EQ(next(), result("braces", oneInt(2)));
}

TEST_F(Evaluation, AnAbortOutsideTheTryGetsNoAnswer) {
  // The abort leaves the evaluation without an answer, so "after" is the first reply.
  evaluateForClient("aborted", "invokeRestart('abort')", false);
  evaluateForClient("after", "1L", false);
  EXPECT_EQ(next(), result("after", oneInt(1)));
}

TEST_F(Evaluation, AnErrorComesBackAsTryError) {
  evaluateForClient("e", "stop('boom')", false);
  // The value has class try-error, and its text shows the code ran inside base::try(..., TRUE).
  Payload value = cat({{0x0A, 0x00, 0x01}, str("try-error"), {0x02, 0x60, 0x09}, u64(1),
                       {0x11}, u64(1), {0x05, 0x00},
                       str("Error in base::try(stop(\"boom\"), TRUE) : boom\n"), {0x99}});
  EXPECT_EQ(next(), result("e", value));
}

TEST_F(Evaluation, ExcerptAndFullDifferOnlyInTheFlag) {
  evaluateForClient("excerpt", "integer(16)", true);
  evaluateForClient("full", "integer(16)", false);
  // Both heads announce 16 elements; the excerpt then carries 15 five-byte elements, the full
  // value all 16.
  Payload head = {0x02, 0x61, 0x09, 0, 0, 0, 0, 0, 0, 0, 16, 0x11};
  Payload zero = {0, 0, 0, 0, 0};
  Payload fifteen, sixteen;
  for (int i = 0; i < 15; i++) fifteen = cat({fifteen, zero});
  sixteen = cat({fifteen, zero});
  EXPECT_EQ(next(), result("excerpt", cat({head, u64(15), {0x01}, fifteen, {0x99}})));
  EXPECT_EQ(next(), result("full", cat({head, u64(16), {0x01}, sixteen, {0x99}})));
}

TEST_F(Evaluation, AnEmptyGlobalEnvironmentListsNothing) {
  sendEnvironmentListing("R_GlobalEnv");
  // SetUp emptied the environment, so the count is 0 and no entries follow.
  EXPECT_EQ(next(), listing(0, {}));
}

TEST_F(Evaluation, AssignmentsShowInTheNextListing) {
  evaluateForClient("assign", "x <- 5L", false);
  EXPECT_EQ(next(), result("assign", oneInt(5)));
  evaluateSilently("y <- 7L");
  sendEnvironmentListing("R_GlobalEnv");
  // x, y: names in sorted order, each with its value.
  EXPECT_EQ(next(), listing(2, cat({oneInt(5, "x"), oneInt(7, "y")})));
}

TEST_F(Evaluation, ListsDotNamesPromisesUnforcedAndFailedLookups) {
  evaluateSilently(".hidden <- 1L");
  evaluateSilently("delayedAssign('p', {touched <- TRUE; 1})");
  evaluateSilently("makeActiveBinding('bad', function() stop('unreadable'), globalenv())");
  sendEnvironmentListing("R_GlobalEnv");
  // p is listed as a promise without being forced, and bad, whose getter fails, gets its own value
  // instead of ending the listing.
  Payload promise = cat({{0x01}, str("p"), {0x02, 0x0C, 0x99}});
  Payload unread = cat({{0x01}, str("bad"), {0x02, 0x00, 0x99}});
  EXPECT_EQ(next(), listing(3, cat({oneInt(1, ".hidden"), unread, promise})));
  // FALSE shows that listing p did not run its body.
  evaluateForClient("forced", "exists('touched')", false);
  Payload no = cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x02, 0x00, 0x00, 0x99}});
  EXPECT_EQ(next(), result("forced", no));
}

// The names of a listing whose values are all NULL (02 00 99 each).
static std::vector<std::string> listedNames(const Payload& listing) {
  // Skips the kind byte, the 4-byte length and the 11-byte name, so the count starts at offset 16.
  size_t at = 1 + 4 + std::string("R_GlobalEnv").size();
  uint64_t count = readBigEndian(listing, at, 8);
  at += 8;
  std::vector<std::string> names;
  // Each entry is one byte, a 4-byte name length, the name, then three value bytes; the loop stops
  // early when fewer than five bytes remain.
  for (uint64_t i = 0; i < count && at + 5 <= listing.size(); i++) {
    size_t length = readBigEndian(listing, at + 1, 4);
    // Stops before reading past the end when the name or its value is cut short.
    if (at + 5 + length + 3 > listing.size()) break;
    names.push_back(readStr(listing, at + 1));
    at += 1 + 4 + length;
    // A value other than NULL has unknown length, so parsing cannot go on.
    if (Payload(listing.begin() + at, listing.begin() + at + 3) != Payload{0x02, 0x00, 0x99}) {
      ADD_FAILURE() << names.back() << " is not NULL";
      break;
    }
    at += 3;
  }
  return names;
}

// The names of the global environment as R's own ls() sorts them.
static std::vector<std::string> namesRSorts() {
  RValue names = evaluateR("ls(globalenv(), all.names = TRUE)");
  std::vector<std::string> all;
  for (R_xlen_t i = 0; i < Rf_xlength(names.value); i++)
    all.push_back(CHAR(STRING_ELT(names.value, i)));
  return all;
}

// The listing reuses what it can of the last sort, so each step changes the
// names or the collation in a way that must show.
TEST_F(Evaluation, ListsNamesInTheOrderRSortsThem) {
  // Kept so the last line restores the collation that later tests expect.
  RValue collation = evaluateR("Sys.getlocale('LC_COLLATE')");
  evaluateSilently("Sys.setlocale('LC_COLLATE', 'C.UTF-8')");
  const char* steps[] = {
      "b <- A <- a <- B <- NULL",
      "NULL",  // the same names again
      "icuSetCollate(locale = 'ASCII')",  // upper case first, same names
      "icuSetCollate(locale = 'default'); c <- NULL; rm(A)",
      "for (i in 1:100) assign(paste0(c('x', 'X')[i %% 2 + 1], i), NULL); rm(i)",
      "Sys.setlocale('LC_COLLATE', 'C'); z <- NULL",
      "rm(list = ls(pattern = '^x'))",
  };
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    evaluateSilently(step);
    sendEnvironmentListing("R_GlobalEnv");
    // Checked after every step, since a stale reused sort would show only at the step that changed
    // something.
    EXPECT_EQ(listedNames(next()), namesRSorts());
  }
  evaluateSilently("Sys.setlocale('LC_COLLATE', '" +
                   std::string(CHAR(STRING_ELT(collation.value, 0))) + "')");
}

// A string that R refuses to translate, beside an ordinary variable: it is
// listed as R prints it, and R prints no error.
TEST_F(Evaluation, ListsAVariableHoldingABytesStringAsRPrintsIt) {
  evaluateSilently("{b <- rawToChar(as.raw(c(0xff, 0x41))); Encoding(b) <- 'bytes'}");
  evaluateSilently("good <- 1L");
  ::testing::internal::CaptureStderr();
  sendEnvironmentListing("R_GlobalEnv");
  // Listing the bytes string must not print a translation error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The undecodable byte appears as the escape \xff followed by A.
  Payload b = cat({{0x01}, str("b"), {0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x05, 0x00},
                   str("\\xffA"), {0x99}});
  EXPECT_EQ(next(), listing(2, cat({b, oneInt(1, "good")})));
}

TEST_F(Evaluation, PrintsItsLogLinesAtLevelThree) {
  // Restored right after capture so that a failing comparison leaves the level unchanged.
  int32_t saved = Verbosity;
  Verbosity = 3;
  ::testing::internal::CaptureStdout();
  // Each of the three calls writes its own line at this level, followed by the code it runs.
  evaluateSilently("1");
  evaluateForClient("log", "2", false);
  sendEnvironmentListing("R_GlobalEnv");
  std::string out = ::testing::internal::GetCapturedStdout();
  Verbosity = saved;
  EXPECT_EQ(out,
            "Executing expression:\n1\nExecuting network expression:\n2\n"
            "Listing environment.\n");
}
