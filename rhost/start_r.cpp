// Starts the embedded R in the main thread: its parameters and console
// callbacks, the routines for .Call, the start-up script and GUI name, then
// R's loop, which the main thread never leaves.
#include "rhost/start_r.h"

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rembedded.h>
#include <Rinternals.h>

#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/process_end.h"
#include "platform/rfront.h"
#include "platform/user_break.h"
#include "rhost/callbacks.h"
#include "rhost/evaluate.h"
#include "rhost/help_admission.h"
#include "rhost/host_state.h"
#include "rhost/routines.h"
#include "rhost/variant.h"

static const char kMirrorStatement[] = "r[\"CRAN\"] <- \"https://cloud.r-project.org\"";

// R keeps every routine as a pointer to a function without parameters;
// the detour through void(*)() says the cast is meant.
template <typename Routine>
static DL_FUNC callEntry(Routine routine) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(routine));
}

static void registerRoutines(bool velaMode) {
  const R_CallMethodDef defaultRoutines[] = {
      {"TarnBrowser", callEntry(routineBrowser), 1},
      {"TarnView", callEntry(routineView), 2},
      {"TarnGraph", callEntry(routineGraph), 2},
      {nullptr, nullptr, 0}};
  const R_CallMethodDef velaRoutines[] = {
      {"VelaCommand", callEntry(routineCommand), 1}, {nullptr, nullptr, 0}};
  DllInfo* info = R_getEmbeddingDllInfo();
  R_registerRoutines(info, nullptr, velaMode ? velaRoutines : defaultRoutines, nullptr,
                     nullptr);
  R_useDynamicSymbols(info, FALSE);
}

// The default mode's start-up script, one statement at a time.
static void runStartupScript(int32_t helpPort) {
  evaluateSilently("options(browser = function(url){.Call(\"TarnBrowser\", url);}, "
                   "help_type=\"html\")");
  evaluateSilently("r <- getOption(\"repos\")");
  evaluateSilently(kAttachStatement);
  evaluateSilently(kMirrorStatement);
  evaluateSilently("options(repos=r, help.ports=" + std::to_string(helpPort) +
                   kOptionsStatementEnd);
  evaluateSilently("rm(r)");
}

// Replaces .Platform in R's base namespace by a copy naming the GUI.
static void setGuiName(bool velaMode) {
  std::string name = velaMode ? "Vela" : "Tovel";
  evaluateSilently("local({p = .Platform; p$GUI = \"" + name +
                   "\"; unlockBinding(\".Platform\", asNamespace(\"base\")); "
                   "assign(\".Platform\", p, inherits = TRUE); "
                   "lockBinding(\".Platform\", asNamespace(\"base\"));})");
}

// Ends the process when no R installation is found; else hands R its
// parameters and callbacks.
static void startFrontEnd() {
  std::string rhome = rfrontRHome();
  if (rhome.empty()) {
    std::fputs("R_HOME must be set in the environment or Registry\n", stderr);
    endProcess(1);
  }
  RFrontCallbacks callbacks{rReadConsole, rWriteConsoleEx, rCallBack, rBusy, rResetConsole};
  rfrontSetParams(rhome, callbacks, kClearNoEcho);
}

void startR(int32_t helpPort, bool velaMode) {
  hostState.ready = false;
  hostState.inputRunning = false;
  hostState.configured = false;
  hostState.velaMode = velaMode;
  startBatching();
  startFrontEnd();
  rfrontFlushConsoleInput();
  guardHelpServer();  // before R's set-up, which may run a profile that starts one
  logMessage("Finishing R setup...", 3);
  markRSettingUp();
  setup_Rmainloop();
  userBreakArm();  // R's SIGINT handler is in place from here on
  R_ReplDLLinit();
  logMessage("Registering R functions...", 3);
  registerRoutines(velaMode);
  logMessage("Configuring R...", 3);
  if (!velaMode) runStartupScript(helpPort);
  setGuiName(velaMode);
  hostState.configured = true;  // reads from now on may announce R ready
  run_Rmainloop();
  Rf_endEmbeddedR(0);
}
