// The TCP server on 127.0.0.1: the listening socket, the accept loop and
// one receiving thread per connection.
#pragma once

#include "platform/net.h"

class Network {
 public:
  Network() {}
  // 0, or -1 (socket, setsockopt), -2 (bind), -3 (listen) after printing
  // the failed step on standard output.
  int open(int port);
  // The server thread's body: accepts until the process ends.
  int run(int port);

 private:
  int listenSocket;
  NetAddress listenAddress;
  NetAddress peerAddress;  // written by every accept, read by nobody
};

// A connection's receiving thread; arg is its heap-allocated ClientEntry.
void* clientThread(void* arg);
