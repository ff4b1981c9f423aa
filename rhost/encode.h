// Tarn's own encoding of R values. R's thread only.
#pragma once

#include <Rinternals.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/wire.h"

// Appends the encoding of value (kept protected by the caller). An empty
// name writes no name section. Excerpt mode bounds what is sent; recurse
// decides how plain lists' elements are encoded. A value that R cannot
// encode goes out in the fallback form of writeValueFallback: one holding a
// string marked "bytes" (R refuses to translate those, so the encoder tests
// for them first and R prints nothing), or one nested deeper than the C
// stack allows (R's stack check ends it, and R prints that error).
void writeValue(MessageBuffer* buffer, SEXP value, const std::string& name,
                bool excerpt, bool recurse);

// writeValue for a caller that runs many values under one R_ToplevelExec of
// its own. An R error jumps out of it and leaves a partial encoding behind,
// which the caller truncates and replaces with writeValueFallback.
void writeValueUnguarded(MessageBuffer* buffer, SEXP value, const std::string& name,
                         bool excerpt, bool recurse);

// The encoding of a value that R cannot encode, in the form the layout gives
// a type it does not name, so that every client decodes it: the name section
// (when name is not empty), the type code 0, no kind sections, the end byte.
void writeValueFallback(MessageBuffer* buffer, const std::string& name);

// writeAtomicData's result for a character vector holding a string marked
// "bytes": the block is incomplete, and its value has to fall back.
const int kBytesString = -1;

// Whether the string is marked "bytes": R raises an error, printed on the
// console, when asked to translate one.
inline bool isBytesString(SEXP element) { return Rf_getCharCE(element) == CE_BYTES; }

// Appends an atomic data block of at most limit elements (all when limit < 1).
// Returns 0, or kBytesString.
int writeAtomicData(MessageBuffer* buffer, SEXP vector, int32_t limit, bool excerpt);

uint8_t valueTypeCode(SEXP value);

// One UTF-8 string per element of a character vector; empty for other types.
// A string marked "bytes" ends the list there.
std::vector<std::string> stringVector(SEXP value);

// Whether the first class name is "Date", respectively "POSIXct"; false for
// a first class name marked "bytes".
bool isDate(SEXP value);
bool isPOSIXct(SEXP value);
