// The R host's process-wide state. Only R's thread touches it, except the
// ready flag, which the client threads read when a client connects.
#pragma once

#include <atomic>
#include <cstdint>

struct HostState {
  bool velaMode = false;          // -vela: command-routine mode
  std::atomic<bool> ready{false};  // R reached its first prompt, ServerReady went out
  bool configured = false;        // Tarn's routines, start-up script and GUI name
                                  // are in place: R's start-up and the user's
                                  // profile are over
  bool inputRunning = false;      // a client's input is with R, its end not yet reported
  bool errorSeen = false;         // R wrote error output since that input was handed over
  int32_t runningClientId = 0;    // the client id carried by that input
  int64_t inputStart = 0;         // steady clock, ns, when it was handed over
  bool routineRunning = false;    // a registered routine runs: R errors that its
                                  // own guards catch do not abandon R's line
};

inline HostState hostState;
