// A check in front of R's dynamic help server, which R serves on Linux from
// its own thread: an input handler on the server's listening socket takes
// each connection with accept() and adds a handler for it that reads its
// requests. (On Windows R accepts them in a thread of its own; this layer has
// no Windows counterpart.)
#pragma once

// Puts admit in front of every help server that R runs on the calling
// thread, from now on: whoever starts it (Tarn, R code, a profile, a
// package) and whatever R runs next. This layer defines accept() for the
// whole program, exported so that R's modules call it; a connection that it
// accepts on R's thread from a socket R watches with an input handler is
// handed to admit before R sees it, and one that admit refuses is closed
// unread and reported to R as a failed accept, which R's help server passes
// over without a reply. Other accepts (other threads, R's socket
// connections) go on as the C library's. admit must not throw. Call on R's
// thread before R starts, so that a profile's help server is covered too.
void helpGuardInstall(bool (*admit)(int connection));
