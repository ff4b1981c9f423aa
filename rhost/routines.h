// The routines R code reaches through .Call. Each sends one message to the
// clients at once and returns R's NULL. R's thread only.
#pragma once

#include <Rinternals.h>

extern "C" {
SEXP routineCommand(SEXP x);           // "VelaCommand": ServerVelaCommand
SEXP routineBrowser(SEXP url);         // "TarnBrowser": ServerBrowse
SEXP routineView(SEXP name, SEXP x);   // "TarnView": ServerView
SEXP routineGraph(SEXP name, SEXP x);  // "TarnGraph": ServerGraph
}
