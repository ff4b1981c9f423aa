// A check in front of R's dynamic help server, which R serves on Linux from
// its own thread: an input handler on the server's listening socket accepts
// each connection and adds a handler for it that reads its requests. (On
// Windows R accepts them in a thread of its own; this layer has no Windows
// counterpart.) Only R's thread calls it.
#pragma once

// Puts admit in front of R's help server: each connection it accepts is
// handed to admit before R reads a byte of it, and one that admit refuses
// is closed unread; R then drops its handler for it at the next event
// processing, without a reply. admit must not throw. Wraps the accepting
// handler of every help server that R has started since the last call, so
// call it after starting one and before each event processing. Returns 0,
// or -1 with errno set when the descriptor that stands in for refused
// connections cannot be opened; R's handlers are then left as they are. The
// first call opens it, best before R starts a help server.
int helpGuardInstall(bool (*admit)(int connection));
