/*
 * Starts an embedded R and turns R code into values for tests: evaluateR, usable once
 * startEmbeddedR has run, parses code, evaluates its expressions in the global environment and
 * wraps the last result in an RValue, which preserves it from R's collector until destroyed.
 */
#include "tests/embedded_r.h"

#include <R_ext/Parse.h>
#include <Rembedded.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.h"

void startEmbeddedR() {
  if (!std::getenv("R_HOME")) processPutEnv(std::string("R_HOME=") + TARN_BUILD_R_HOME);
  char name[] = "tarn_tests";
  char vanilla[] = "--vanilla";
  char silent[] = "--silent";
  char noSave[] = "--no-save";
  char* argv[] = {name, vanilla, silent, noSave};
  Rf_initEmbeddedR(4, argv);
}

RValue::RValue(SEXP v) : value(v) { R_PreserveObject(value); }
RValue::~RValue() { R_ReleaseObject(value); }

RValue evaluateR(const std::string& code) {
  SEXP text = PROTECT(Rf_mkString(code.c_str()));
  ParseStatus status;
  SEXP parsed = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
  SEXP value = R_NilValue;
  bool failed = status != PARSE_OK;
  // A parse error evaluates nothing, and the first failing expression stops the rest.
  for (R_xlen_t i = 0; !failed && i < Rf_xlength(parsed); i++) {
    int error = 0;
    value = R_tryEval(VECTOR_ELT(parsed, i), R_GlobalEnv, &error);
    failed = error != 0;
  }
  UNPROTECT(2);
  if (failed) {
    ADD_FAILURE() << "R could not evaluate: " << code;
    return RValue(R_NilValue);
  }
  return RValue(value);  // preserving allocates, but protects value first
}
