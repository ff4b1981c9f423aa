// Tarn's own encoding of R values. R's thread only.
#pragma once

#include <Rinternals.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/wire.h"

// Appends the encoding of value (kept protected by the caller). An empty
// name writes no name section. Excerpt mode bounds what is sent; recurse
// decides how plain lists' elements are encoded.
void writeValue(MessageBuffer* buffer, SEXP value, const std::string& name,
                bool excerpt, bool recurse);

// Appends an atomic data block of at most limit elements (all when limit < 1).
void writeAtomicData(MessageBuffer* buffer, SEXP vector, int32_t limit, bool excerpt);

uint8_t valueTypeCode(SEXP value);

// One UTF-8 string per element of a character vector; empty for other types.
std::vector<std::string> stringVector(SEXP value);

bool isDate(SEXP value);
bool isPOSIXct(SEXP value);
