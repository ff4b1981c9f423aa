// Latency of the real tarn as its clients see it over loopback: a small
// evaluation's round trip, a large result, an environment listing, a console
// input cycle, console inputs of 10,000 and 100,000 lines, a request in a
// frame of 256 MB, and one burst of results to many clients. Starts its own
// tarn (the one built beside it, or the path given as the one argument) on
// free ports, prints a table, and exits non-zero when a reply does not come
// or a burst arrives incomplete, altered or out of order.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/bench_client.h"
#include "tests/bytes.h"
#include "tests/test_client.h"

enum : uint8_t { kReady = 1, kInputFinished = 7, kResult = 9, kListing = 10 };

static const double kReplySeconds = 60;  // a reply later than this is missing
static const int kBurstClients = 50;
static const size_t kBurstRequests = 200;
static const uint64_t kGlobals = 1000;
static const uint64_t kLargeResultBytes = 8000000;  // 1e6 doubles, all sent
static const uint32_t kLargeFrameBytes = 256u << 20;  // payload of the large request

// How often to time one step: until most runs or seconds have passed.
struct Limit {
  size_t most;
  double seconds;
};

static const Limit kRoundTrips = {2000, 15};
static const Limit kLargeResults = {20, 10};
static const Limit kListings = {50, 8};
static const Limit kConsoleCycles = {200, 8};
static const Limit kManyLineInputs = {10, 20};
static const Limit kLargeFrames = {10, 20};
static const Limit kBursts = {5, 10};

// The tarn under test, killed when this goes out of scope. When the
// benchmark dies any other way the kernel kills it (PR_SET_PDEATHSIG).
struct TarnChild {
  pid_t pid = -1;
  ~TarnChild() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

struct Session {
  BenchClient client;
  int requests = 0;        // numbers request and client ids
  uint64_t replyBytes = 0;  // payload size of the last timed reply
  std::vector<uint8_t> largeFrame;  // built once, sent by sendLargeFrame
};

struct Row {
  std::string name;
  std::vector<double> ms;
  uint64_t bytes = 0;
};

static bool fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  return false;
}

static BenchClock::time_point replyDeadline() {
  return BenchClock::now() + std::chrono::duration_cast<BenchClock::duration>(
                                 std::chrono::duration<double>(kReplySeconds));
}

static double millisecondsSince(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// Runs binary on the two ports with standard input and output on /dev/null,
// since nothing reads R's console output here; standard error is shared.
static bool startTarn(TarnChild* child, const std::string& binary, int port, int helpPort) {
  std::string portText = std::to_string(port);
  std::string helpText = std::to_string(helpPort);
  const char* argv[] = {binary.c_str(), "-p", portText.c_str(), "-h", helpText.c_str(),
                        nullptr};
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the benchmark died before prctl
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execv(binary.c_str(), const_cast<char* const*>(argv));
    _exit(127);
  }
  child->pid = pid;
  return true;
}

// Connects once tarn listens and waits for ServerReady, then for one
// evaluation, which R serves only once its first prompt has gone out.
static bool connectToTarn(TarnChild* tarn, Session* session, int port) {
  BenchClock::time_point deadline = replyDeadline();
  while (!benchConnect(&session->client, port)) {
    if (waitpid(tarn->pid, nullptr, WNOHANG) == tarn->pid) {
      tarn->pid = -1;
      return fail("tarn exited before it accepted a connection");
    }
    if (BenchClock::now() > deadline) return fail("tarn accepted no connection");
    usleep(10000);
  }
  MessageView message;
  if (!benchNextOfKind(&session->client, kReady, &message, replyDeadline()))
    return fail("no ServerReady");
  if (!benchSendFrames(&session->client, {evaluateMessage(1, "first", "1")}))
    return fail("cannot send");
  return benchNextResult(&session->client, "first", &message, replyDeadline()) ||
         fail("no first result");
}

// Evaluates code in full mode and waits for its result.
static bool evaluate(Session* session, const std::string& code, MessageView* result) {
  std::string id = "r" + std::to_string(++session->requests);
  if (!benchSendFrames(&session->client, {evaluateMessage(1, id, code)}))
    return fail("cannot send");
  if (!benchNextResult(&session->client, id, result, replyDeadline()))
    return fail("no result for " + code);
  session->replyBytes = result->size;
  return true;
}

static bool evaluateOnePlusOne(Session* session) {
  MessageView result;
  return evaluate(session, "1+1", &result);
}

static bool evaluateLargeVector(Session* session) {
  MessageView result;
  if (!evaluate(session, "x", &result)) return false;
  return result.size > kLargeResultBytes ||
         fail("x came in " + std::to_string(result.size) + " bytes, not in full");
}

// Layout: kind, environment name, count of variables (8 bytes), variables.
static bool listGlobals(Session* session) {
  if (!benchSendFrames(&session->client, {environmentRequest("R_GlobalEnv")}))
    return fail("cannot send");
  MessageView listing;
  if (!benchNextOfKind(&session->client, kListing, &listing, replyDeadline()))
    return fail("no listing");
  ByteString head(listing.data, listing.data + std::min<uint64_t>(listing.size, 64));
  size_t countAt = 5 + readBigEndian(head, 1, 4);
  if (countAt + 8 > head.size() || readBigEndian(head, countAt, 8) < kGlobals)
    return fail("the listing holds fewer than 1,000 variables");
  session->replyBytes = listing.size;
  return true;
}

// Layout of ServerInputFinished: kind, client id, success byte, elapsed.
static bool runInput(Session* session, const std::string& text) {
  int32_t clientId = ++session->requests;
  if (!benchSendFrames(&session->client, {inputMessage(clientId, text)}))
    return fail("cannot send");
  MessageView finished;
  BenchClock::time_point deadline = replyDeadline();
  while (benchNextMessage(&session->client, &finished, deadline)) {
    if (finished.size < 6 || finished.data[0] != kInputFinished) continue;
    ByteString head(finished.data, finished.data + 6);
    if (static_cast<int32_t>(readBigEndian(head, 1, 4)) != clientId) continue;
    session->replyBytes = finished.size;
    return head[5] == 1 || fail("an input of " + std::to_string(text.size()) +
                                    " bytes did not succeed");
  }
  return fail("no ServerInputFinished");
}

static bool runConsoleInput(Session* session) { return runInput(session, "1\n"); }

// An input of that many lines, each a statement R runs.
static std::string manyLines(int lines) {
  std::string text = "v <- 0\n";
  for (int n = 1; n < lines; n++) text += "v <- v + 1\n";
  return text;
}

static bool runTenThousandLines(Session* session) {
  static const std::string text = manyLines(10000);
  return runInput(session, text);
}

static bool runHundredThousandLines(Session* session) {
  static const std::string text = manyLines(100000);
  return runInput(session, text);
}

// A line read takes the answer's first line; the other 100,000 run as
// code. Timed together with the one-line input that asks.
static bool answerLineReadWithHundredThousandLines(Session* session) {
  static const std::string text = "answer\n" + manyLines(100000);
  return runInput(session, "a <- readline('q? ')\n") && runInput(session, text);
}

// An environment request whose id fills a frame of kLargeFrameBytes, from
// its first byte sent to the listing that answers it: tarn receives,
// assembles and dispatches the whole frame first. The id is not sent back.
static bool sendLargeFrame(Session* session) {
  if (session->largeFrame.empty()) {
    uint32_t idBytes = kLargeFrameBytes - 5;  // after the kind and the id's length
    session->largeFrame = i32(static_cast<int32_t>(kLargeFrameBytes)) + ByteString{2} +
                          i32(static_cast<int32_t>(idBytes));
    session->largeFrame.resize(session->largeFrame.size() + idBytes, 'i');
  }
  if (!benchSendBytes(&session->client, session->largeFrame)) return fail("cannot send");
  MessageView listing;
  if (!benchNextOfKind(&session->client, kListing, &listing, replyDeadline()))
    return fail("no listing for the request of 256 MB");
  session->replyBytes = listing.size;
  return true;
}

// Times step until limit, after one untimed run that warms up both ends.
static bool sample(Session* session, bool (*step)(Session*), Limit limit, Row* row) {
  if (!step(session)) return false;
  BenchClock::time_point start = BenchClock::now();
  while (row->ms.size() < limit.most && millisecondsSince(start) < limit.seconds * 1000) {
    BenchClock::time_point before = BenchClock::now();
    if (!step(session)) return false;
    row->ms.push_back(millisecondsSince(before));
  }
  row->bytes = session->replyBytes;
  return true;
}

// One burst client's view: the results it received, and when it had all.
struct BurstReader {
  BenchClient* client;
  std::vector<ByteString> results;
  BenchClock::time_point done;
};

static void readBurst(BurstReader* reader) {
  BenchClock::time_point deadline = replyDeadline();
  MessageView message;
  while (reader->results.size() < kBurstRequests &&
         benchNextMessage(reader->client, &message, deadline)) {
    if (message.size > 0 && message.data[0] == kResult)
      reader->results.emplace_back(message.data, message.data + message.size);
  }
  reader->done = BenchClock::now();
}

static std::string burstId(int round, size_t request) {
  return "b" + std::to_string(round) + "-" + std::to_string(request);
}

// Every client must hold every result, in request order, byte for byte the
// same as the first client's.
static bool checkBurst(const std::vector<BurstReader>& readers, int round) {
  for (size_t c = 0; c < readers.size(); c++) {
    const std::vector<ByteString>& got = readers[c].results;
    std::string who = "burst " + std::to_string(round) + ", client " + std::to_string(c);
    if (got.size() != kBurstRequests)
      return fail(who + " received " + std::to_string(got.size()) + " of " +
                  std::to_string(kBurstRequests) + " results");
    for (size_t i = 0; i < got.size(); i++) {
      MessageView view{got[i].data(), got[i].size()};
      if (!isResultFor(view, burstId(round, i)))
        return fail(who + ": result " + std::to_string(i) + " is out of order");
      if (got[i] != readers[0].results[i])
        return fail(who + ": result " + std::to_string(i) + " differs from client 0's");
    }
  }
  return true;
}

// The first client sends every request in one write; each client reads on
// its own thread. Times until the last client has its last result.
static bool runBurst(std::vector<BenchClient*>& clients, int round, double* ms) {
  std::vector<std::vector<uint8_t>> requests;
  for (size_t i = 0; i < kBurstRequests; i++)
    requests.push_back(evaluateMessage(1, burstId(round, i), std::to_string(i)));
  std::vector<BurstReader> readers;
  for (BenchClient* client : clients) readers.push_back(BurstReader{client, {}, {}});
  std::vector<std::thread> threads;
  for (BurstReader& reader : readers) threads.emplace_back(readBurst, &reader);
  BenchClock::time_point start = BenchClock::now();
  bool sent = benchSendFrames(clients[0], requests);
  for (std::thread& thread : threads) thread.join();
  BenchClock::time_point last = start;
  for (const BurstReader& reader : readers) last = std::max(last, reader.done);
  *ms = std::chrono::duration<double, std::milli>(last - start).count();
  if (!sent) return fail("cannot send the burst");
  return checkBurst(readers, round);
}

// The session's client and kBurstClients - 1 more, each registered (it
// has received a ServerReady) before the first burst.
static bool sampleBursts(Session* session, int port, Row* row) {
  std::vector<BenchClient> others(kBurstClients - 1);
  std::vector<BenchClient*> clients{&session->client};
  for (BenchClient& other : others) {
    if (!benchConnect(&other, port)) return fail("a burst client cannot connect");
    clients.push_back(&other);
  }
  MessageView ready;
  for (BenchClient* client : clients)
    if (!benchNextOfKind(client, kReady, &ready, replyDeadline()))
      return fail("a burst client got no ServerReady");
  BenchClock::time_point start = BenchClock::now();
  for (int round = 1; row->ms.size() < kBursts.most &&
                      millisecondsSince(start) < kBursts.seconds * 1000;
       round++) {
    double ms = 0;
    if (!runBurst(clients, round, &ms)) return false;
    row->ms.push_back(ms);
  }
  return true;
}

static bool runAll(Session* session, int port, std::vector<Row>* rows) {
  MessageView reply;
  rows->push_back({"evaluate 1+1, round trip", {}, 0});
  if (!sample(session, evaluateOnePlusOne, kRoundTrips, &rows->back())) return false;
  // Before the globals exist: each cycle also lists them.
  rows->push_back({"console input \"1\\n\" to finished", {}, 0});
  if (!sample(session, runConsoleInput, kConsoleCycles, &rows->back())) return false;
  rows->push_back({"console input of 10,000 lines", {}, 0});
  if (!sample(session, runTenThousandLines, kManyLineInputs, &rows->back())) return false;
  rows->push_back({"console input of 100,000 lines", {}, 0});
  if (!sample(session, runHundredThousandLines, kManyLineInputs, &rows->back())) return false;
  rows->push_back({"readline's answer and 100,000 lines", {}, 0});
  if (!sample(session, answerLineReadWithHundredThousandLines, kManyLineInputs,
              &rows->back()))
    return false;
  rows->push_back({"environment request, 256 MB frame", {}, 0});
  if (!sample(session, sendLargeFrame, kLargeFrames, &rows->back())) return false;
  if (!evaluate(session, "{x <- as.double(1:1e6) + 0.5; length(x)}", &reply)) return false;
  rows->push_back({"evaluate x, 1e6 doubles, full mode", {}, 0});
  if (!sample(session, evaluateLargeVector, kLargeResults, &rows->back())) return false;
  if (!evaluate(session,
                "{rm(x); for (i in 1:1000) assign(sprintf('g%04d', i), i, envir = globalenv());"
                " rm(i); length(ls())}",
                &reply))
    return false;
  rows->push_back({"environment listing, 1,000 globals", {}, 0});
  if (!sample(session, listGlobals, kListings, &rows->back())) return false;
  rows->push_back({"200 results to 50 clients, last in", {}, 0});
  return sampleBursts(session, port, &rows->back());
}

// The smallest sample with at least fraction q of the samples at or below it.
static double percentile(const std::vector<double>& sorted, double q) {
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

static void printTable(const std::vector<Row>& rows) {
  std::printf("%-38s %6s %10s %10s %10s %10s\n", "measurement", "count", "median ms",
              "p99 ms", "max ms", "bytes");
  for (const Row& row : rows) {
    if (row.ms.empty()) continue;
    std::vector<double> sorted = row.ms;
    std::sort(sorted.begin(), sorted.end());
    std::string bytes = row.bytes > 0 ? std::to_string(row.bytes) : "-";
    std::printf("%-38s %6zu %10.3f %10.3f %10.3f %10s\n", row.name.c_str(), sorted.size(),
                percentile(sorted, 0.5), percentile(sorted, 0.99), sorted.back(),
                bytes.c_str());
  }
}

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [path to tarn]\n", argv[0]);
    return 2;
  }
  std::string binary = argc == 2 ? argv[1] : TARN_BINARY;
  int port = freePort();
  TarnChild tarn;
  if (!startTarn(&tarn, binary, port, freePort())) {
    fail("cannot start " + binary);
    return 1;
  }
  Session session;
  if (!connectToTarn(&tarn, &session, port)) return 1;
  std::printf("tarn: %s\n", binary.c_str());
  std::vector<Row> rows;
  bool passed = runAll(&session, port, &rows);
  printTable(rows);
  return passed ? 0 : 1;
}
