/*
 * Fixes, at build time, what differs between the builds sharing this host: with TARN32 evaluations
 * log nothing, the start-up script attaches no viewHelp and sets no colour option, R_NoEcho is
 * cleared, and startBatching starts the notification thread; otherwise startBatching does nothing.
 */
#include "rhost/variant.h"

#if TARN32
#include <thread>

#include "batching/batch_thread.h"
#include "core/threads.h"
#endif

#if TARN32
const bool kLogEvaluations = false;
#else
const bool kLogEvaluations = true;
#endif

#if TARN32
const char* const kAttachStatement =
    "attach(list(graph=function(expr){.Call(\"TarnGraph\", deparse(substitute(expr)), expr); "
    "invisible(NULL);}, view = function(expr){.Call(\"TarnView\", "
    "deparse(substitute(expr)), expr); invisible(NULL);}), name=\"namespace:utils\", "
    "warn.conflicts = FALSE)";
// Completes the options( call that the start-up script opens after help.ports, so it begins with a
// comma and closes the parenthesis.
const char* const kOptionsStatementEnd = ", menu.graphics=FALSE, max.print=10000)";
#else
const char* const kAttachStatement =
    "attach(list(graph=function(expr){.Call(\"TarnGraph\", deparse(substitute(expr)), expr); "
    "invisible(NULL);}, view = function(expr){.Call(\"TarnView\", "
    "deparse(substitute(expr)), expr); invisible(NULL);}, viewHelp = function(name)"
    "{if(length(help(name)) == 0){help.search(name)}else{help(name)}}), "
    "name=\"namespace:utils\", warn.conflicts = FALSE)";
const char* const kOptionsStatementEnd =
    ", menu.graphics=FALSE, max.print=10000, crayon.enabled=TRUE)";
#endif

#if TARN32
const bool kClearNoEcho = true;

void startBatching() {
  // The flag is cleared under the global lock before the thread exists, so the thread's first look
  // finds it false.
  lockGlobal();
  freshEntries = false;
  unlockGlobal();
  // Never joined: held on the heap so that no destructor ever runs for it.
  new std::thread(batchNotifications);
}
#else
const bool kClearNoEcho = false;

void startBatching() {}
#endif
