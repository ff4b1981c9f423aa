// The atomic data block: a count, the element type (and for doubles a
// subtype), then each element behind its marker byte. Elements are read in
// place, or a chunk at a time where R keeps them compact (1:1e9 is never
// expanded), and written straight into the buffer's storage, each byte once.
#include "rhost/encode.h"

#include <R_ext/Memory.h>

#include <algorithm>
#include <cmath>
#include <cstring>

static const uint8_t kIntegerType = 1;
static const uint8_t kLogicalType = 2;
static const uint8_t kDoubleType = 3;
static const uint8_t kComplexType = 4;
static const uint8_t kStringType = 5;
static const uint8_t kRawType = 6;

static const uint8_t kDateSubtype = 112;
static const uint8_t kPOSIXctSubtype = 113;
static const uint8_t kNoSubtype = 0;

// Element markers.
static const uint8_t kPresent = 0;
static const uint8_t kIntegerNA = 1;
static const uint8_t kLogicalNA = 2;
static const uint8_t kDoubleNA = 3;
static const uint8_t kNaN = 4;  // also a complex element with a NaN part
static const uint8_t kInfinite = 5;
static const uint8_t kStringNA = 6;

static const size_t kExcerptTextBytes = 200;
static const R_xlen_t kChunkElements = 1024;

static uint8_t* putUInt32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
  return p + 4;
}

static uint8_t* putUInt64(uint8_t* p, uint64_t v) {
  putUInt32(p, static_cast<uint32_t>(v >> 32));
  return putUInt32(p + 4, static_cast<uint32_t>(v));
}

static uint8_t* putInteger(uint8_t* p, int value) {
  if (value == NA_INTEGER) {
    *p = kIntegerNA;
    return p + 1;
  }
  *p = kPresent;
  return putUInt32(p + 1, static_cast<uint32_t>(value));
}

static uint8_t* putLogical(uint8_t* p, int value) {
  if (value == NA_LOGICAL) {
    *p = kLogicalNA;
    return p + 1;
  }
  p[0] = kPresent;
  p[1] = value == 1 ? 1 : 0;
  return p + 2;
}

static uint8_t* putDouble(uint8_t* p, double value) {
  if (std::isfinite(value)) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    *p = kPresent;
    return putUInt64(p + 1, bits);
  }
  if (!std::isnan(value))
    *p = kInfinite;  // either sign
  else
    *p = R_IsNA(value) ? kDoubleNA : kNaN;
  return p + 1;
}

// Truncated toward zero; a part beyond the 64-bit range, infinities
// included, becomes -2^63.
static int64_t complexPart(double part) {
  if (part >= -9223372036854775808.0 && part < 9223372036854775808.0)
    return static_cast<int64_t>(part);
  return INT64_MIN;
}

static uint8_t* putComplex(uint8_t* p, Rcomplex value) {
  if (std::isnan(value.r) || std::isnan(value.i)) {
    *p = kNaN;
    return p + 1;
  }
  *p = kPresent;
  p = putUInt64(p + 1, static_cast<uint64_t>(complexPart(value.r)));
  return putUInt64(p, static_cast<uint64_t>(complexPart(value.i)));
}

static uint8_t* putRaw(uint8_t* p, Rbyte value) {
  *p = value;
  return p + 1;
}

// Writes elements 0 to count-1 with Put, which takes at most mostBytes per
// element: room for the most is taken at once and the unused end given
// back. Elements that lie in memory are read in place; others (a compact
// sequence such as 1:1e9) are read with readRegion a chunk at a time, so
// that they are never expanded.
template <typename Element, uint8_t* (*Put)(uint8_t*, Element)>
static void writeElements(MessageBuffer* out, SEXP vector, R_xlen_t count, size_t mostBytes,
                          R_xlen_t (*readRegion)(SEXP, R_xlen_t, R_xlen_t, Element*)) {
  uint64_t start = out->size();
  uint8_t* first = out->append(static_cast<uint64_t>(count) * mostBytes);
  uint8_t* p = first;
  if (const auto* elements = static_cast<const Element*>(DATAPTR_OR_NULL(vector))) {
    for (R_xlen_t i = 0; i < count; i++) p = Put(p, elements[i]);
  } else {
    Element chunk[kChunkElements];
    for (R_xlen_t at = 0; at < count; at += kChunkElements) {
      R_xlen_t n = std::min(kChunkElements, count - at);
      readRegion(vector, at, n, chunk);
      for (R_xlen_t i = 0; i < n; i++) p = Put(p, chunk[i]);
    }
  }
  out->truncate(start + static_cast<uint64_t>(p - first));
}

// In excerpt mode a text is cut to kExcerptTextBytes, also where that
// splits a multi-byte character or the escape of a byte.
static void writeStrings(MessageBuffer* out, SEXP vector, R_xlen_t count, bool excerpt) {
  const void* heapMark = vmaxget();  // translations of non-UTF-8 text use R's heap
  for (R_xlen_t i = 0; i < count; i++) {
    SEXP element = STRING_ELT(vector, i);
    if (element == NA_STRING) {
      out->writeByte(kStringNA);
      continue;
    }
    if (isBytesString(element)) {
      out->writeByte(kPresent);
      writeBytesText(out, CHAR(element), excerpt ? kExcerptTextBytes : SIZE_MAX);
      continue;
    }
    const char* text = Rf_translateCharUTF8(element);
    size_t length = std::strlen(text);
    if (excerpt && length > kExcerptTextBytes) length = kExcerptTextBytes;
    uint8_t* p = out->append(5 + length);
    p[0] = kPresent;
    putUInt32(p + 1, static_cast<uint32_t>(length));
    std::memcpy(p + 5, text, length);
    vmaxset(heapMark);
  }
}

static uint8_t doubleSubtype(SEXP vector) {
  if (isDate(vector)) return kDateSubtype;
  if (isPOSIXct(vector)) return kPOSIXctSubtype;
  return kNoSubtype;
}

void writeAtomicData(MessageBuffer* buffer, SEXP vector, int32_t limit, bool excerpt) {
  R_xlen_t count = Rf_xlength(vector);
  if (limit >= 1 && limit < count) count = limit;
  buffer->writeUInt64(static_cast<uint64_t>(count));
  switch (TYPEOF(vector)) {
    case INTSXP:
      buffer->writeByte(kIntegerType);
      writeElements<int, putInteger>(buffer, vector, count, 5, INTEGER_GET_REGION);
      return;
    case LGLSXP:
      buffer->writeByte(kLogicalType);
      writeElements<int, putLogical>(buffer, vector, count, 2, LOGICAL_GET_REGION);
      return;
    case REALSXP:
      buffer->writeByte(kDoubleType);
      buffer->writeByte(doubleSubtype(vector));
      writeElements<double, putDouble>(buffer, vector, count, 9, REAL_GET_REGION);
      return;
    case CPLXSXP:
      buffer->writeByte(kComplexType);
      writeElements<Rcomplex, putComplex>(buffer, vector, count, 17,
                                          COMPLEX_GET_REGION);
      return;
    case STRSXP:
      buffer->writeByte(kStringType);
      writeStrings(buffer, vector, count, excerpt);
      return;
    case RAWSXP:
      buffer->writeByte(kRawType);
      writeElements<Rbyte, putRaw>(buffer, vector, count, 1, RAW_GET_REGION);
      return;
    default:  // no atomic type: the block is the count alone
      return;
  }
}
