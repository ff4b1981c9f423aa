// A real embedded R for the test and benchmark programs, started once in the
// main thread, and R values made from R code for them.
#pragma once

#include <Rinternals.h>

#include <string>

// Starts R quietly, without saved state or site files. R_HOME comes from the
// environment, else from the R that the build found. Call once, in main.
void startEmbeddedR();

// An R value kept from R's garbage collector while this lives.
struct RValue {
  SEXP value;
  explicit RValue(SEXP v);
  ~RValue();
  RValue(const RValue&) = delete;
  RValue& operator=(const RValue&) = delete;
};

// Evaluates every expression of code in the global environment and keeps
// the last value; NULL, with a test failure, when the code fails.
RValue evaluateR(const std::string& code);
