// Tarn's own encoding of R values. R's thread only.
#pragma once

#include <Rinternals.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/wire.h"

// Appends the encoding of value (kept protected by the caller). An empty
// name writes no name section. Excerpt mode bounds what is sent; recurse
// decides how plain lists' elements are encoded. A value that cannot be
// encoded goes out in the fallback form of writeValueFallback: one nested
// deeper than the C stack allows (R's stack check ends it, and R prints
// that error), or one whose encoding outgrows the memory available (a red
// line on standard output says so). Throws std::bad_alloc, having written
// nothing, only when memory runs out before the encoding starts; a caller
// under R's frames catches it there.
void writeValue(MessageBuffer* buffer, SEXP value, const std::string& name,
                bool excerpt, bool recurse);

// writeValueUnguarded's result when the encoding outgrew the memory
// available.
const int kValueTooLarge = -1;

// writeValue for a caller that runs many values under one R_ToplevelExec of
// its own. Returns 0, or kValueTooLarge; an R error jumps out of it. Both
// leave a partial encoding behind, which the caller truncates.
int writeValueUnguarded(MessageBuffer* buffer, SEXP value, const std::string& name,
                        bool excerpt, bool recurse);

// The encoding of a value that cannot be encoded, in the form the layout
// gives a type it does not name, so that every client decodes it: the name
// section (when name is not empty), the type code 0, no kind sections, the
// end byte.
void writeValueFallback(MessageBuffer* buffer, const std::string& name);

// Whether the string is marked "bytes". R raises an error, printed on the
// console, when asked to translate one; such a string is sent as R prints
// it instead: ASCII bytes as they are, every other byte as \x and two
// lowercase hex digits. That text is ASCII, the same in UTF-8 and in the
// native encoding.
inline bool isBytesString(SEXP element) { return Rf_getCharCE(element) == CE_BYTES; }

// Appends a string field holding that text for the bytes of a string
// marked "bytes", or its first most bytes when it is longer.
void writeBytesText(MessageBuffer* buffer, const char* bytes, size_t most);
// Appends that whole text to out.
void appendBytesText(std::string* out, const char* bytes);

// Appends an atomic data block of at most limit elements (all when limit < 1).
void writeAtomicData(MessageBuffer* buffer, SEXP vector, int32_t limit, bool excerpt);

uint8_t valueTypeCode(SEXP value);

// One UTF-8 string per element of a character vector; empty for other types.
// Like any allocation, throws std::bad_alloc when memory runs out.
std::vector<std::string> stringVector(SEXP value);

// Whether the first class name is "Date", respectively "POSIXct"; false for
// a first class name marked "bytes".
bool isDate(SEXP value);
bool isPOSIXct(SEXP value);
