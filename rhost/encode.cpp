// The sections of one encoded value: name, classes, type code, the kind
// sections of atomic vectors, lists and closures, and the end byte. Element
// blocks are written by encode_atomic.cpp. R's long jumps stop at
// writeValue; below it no frame holds an object with a destructor. When the
// buffer cannot grow, its std::bad_alloc passes up to the step that R runs,
// which catches it; each frame on the way that holds an R protection undoes
// it first.
#include "rhost/encode.h"

#include <R_ext/Utils.h>

#include <cstring>
#include <new>

#include "rhost/write_console.h"

static const uint8_t kNameTag = 1;
static const uint8_t kTypeTag = 2;
static const uint8_t kNamesTag = 3;
static const uint8_t kRowCountTag = 4;
static const uint8_t kColumnCountTag = 5;
static const uint8_t kRowNamesTag = 6;
static const uint8_t kColumnNamesTag = 7;  // also the element names of a list
static const uint8_t kDimensionsTag = 8;
static const uint8_t kLengthTag = 9;
static const uint8_t kClassesTag = 10;
static const uint8_t kFunctionTag = 11;
static const uint8_t kTruncatedTag = 16;
static const uint8_t kDataTag = 17;
static const uint8_t kEndTag = 153;

static const uint8_t kSourceLines = 0;
static const uint8_t kNoSource = 2;

static const R_xlen_t kExcerptElements = 15;
static const R_xlen_t kMostElements = 1000000;
static const int kExcerptSourceLines = 5;
static const int kMostClasses = 65535;  // the classes count field holds 16 bits

static const char kValueTooLargeLine[] =
    "Value too large for the memory available: sent as NULL";

// Passes the exception being handled on, once the count protections that
// the handling frame made are undone.
[[noreturn]] static void unprotectAndRethrow(int count) {
  UNPROTECT(count);
  throw;
}

static void writeText(MessageBuffer* out, const char* text) {
  out->writeString(text, std::strlen(text));
}

static void writeUtf8Text(MessageBuffer* out, SEXP element) {
  if (isBytesString(element))
    writeBytesText(out, CHAR(element), SIZE_MAX);
  else
    writeText(out, Rf_translateCharUTF8(element));
}

static void writeClasses(MessageBuffer* out, SEXP value) {
  SEXP classes = Rf_getAttrib(value, R_ClassSymbol);
  int count = TYPEOF(classes) == STRSXP ? Rf_length(classes) : 0;
  if (count > kMostClasses) count = kMostClasses;
  out->writeByte(kClassesTag);
  out->writeInt16(static_cast<uint16_t>(count));
  for (int i = 0; i < count; i++) {
    SEXP name = STRING_ELT(classes, i);
    if (isBytesString(name))
      writeBytesText(out, CHAR(name), SIZE_MAX);
    else
      writeText(out, Rf_translateChar(name));
  }
}

static SEXP convertFactor(void* factor) {
  return Rf_asCharacterFactor(static_cast<SEXP>(factor));
}

static SEXP keepFactorCodes(SEXP, void* factor) { return static_cast<SEXP>(factor); }

// The factor's level labels as a character vector, or the factor itself (its
// integer codes) when R finds it malformed. R prints nothing in that case.
static SEXP factorLabels(SEXP factor) {
  return R_tryCatchError(convertFactor, factor, keepFactorCodes, factor);
}

static void writeShape(MessageBuffer* out, SEXP vector, bool excerpt) {
  if (Rf_isMatrix(vector)) {
    out->writeByte(kRowCountTag);
    out->writeUInt64(static_cast<uint64_t>(Rf_nrows(vector)));
    out->writeByte(kColumnCountTag);
    out->writeUInt64(static_cast<uint64_t>(Rf_ncols(vector)));
    // The labels that Rf_GetMatrixDimnames gives, read without it: it also
    // translates the names of the dimnames, which are not sent and may be
    // marked "bytes", which R refuses to translate.
    SEXP dimnames = Rf_getAttrib(vector, R_DimNamesSymbol);
    SEXP rowLabels = dimnames == R_NilValue ? R_NilValue : VECTOR_ELT(dimnames, 0);
    SEXP columnLabels = dimnames == R_NilValue ? R_NilValue : VECTOR_ELT(dimnames, 1);
    if (columnLabels != R_NilValue) {
      out->writeByte(kColumnNamesTag);
      writeAtomicData(out, columnLabels, 0, false);
    }
    if (!excerpt && rowLabels != R_NilValue) {
      out->writeByte(kRowNamesTag);
      writeAtomicData(out, rowLabels, 0, false);
    }
  } else if (Rf_isArray(vector)) {
    SEXP dimensions = Rf_getAttrib(vector, R_DimSymbol);
    if (dimensions != R_NilValue) {
      out->writeByte(kDimensionsTag);
      writeAtomicData(out, dimensions, 0, false);
    }
  } else {
    out->writeByte(kLengthTag);
    out->writeUInt64(static_cast<uint64_t>(Rf_xlength(vector)));
  }
}

static void writeAtomicSections(MessageBuffer* out, SEXP vector, bool excerpt) {
  R_xlen_t length = Rf_xlength(vector);
  SEXP names = Rf_getAttrib(vector, R_NamesSymbol);
  if (names != R_NilValue) {
    out->writeByte(kNamesTag);
    writeAtomicData(out, names, 0, false);
  }
  writeShape(out, vector, excerpt);
  R_xlen_t limit = length;
  if (excerpt && length > kExcerptElements) {
    limit = kExcerptElements;
  } else if (length > kMostElements) {
    out->writeByte(kTruncatedTag);
    limit = kMostElements;
  }
  out->writeByte(kDataTag);
  writeAtomicData(out, vector, static_cast<int32_t>(limit), excerpt);
}

// One string per element: its name where the names reach, else empty. An NA
// name travels as the text NA.
static void writeElementNames(MessageBuffer* out, SEXP list, R_xlen_t count) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  R_xlen_t named = TYPEOF(names) == STRSXP ? Rf_xlength(names) : 0;
  out->writeByte(kColumnNamesTag);
  for (R_xlen_t i = 0; i < count; i++) {
    if (i >= named)
      out->writeInt32(0);
    else
      writeUtf8Text(out, STRING_ELT(names, i));
  }
}

static void encodeValue(MessageBuffer* out, SEXP value, const char* name, size_t nameLength,
                        bool excerpt, bool recurse);

static void writeListSections(MessageBuffer* out, SEXP list, bool excerpt, bool recurse) {
  R_xlen_t count = Rf_xlength(list);
  bool frame = Rf_inherits(list, "data.frame");
  if (frame) {
    R_xlen_t rows = count == 0 ? 0 : Rf_xlength(VECTOR_ELT(list, 0));
    out->writeByte(kColumnCountTag);
    out->writeUInt64(static_cast<uint64_t>(count));
    out->writeByte(kRowCountTag);
    out->writeUInt64(static_cast<uint64_t>(rows));
    if (!excerpt && rows > kMostElements) out->writeByte(kTruncatedTag);
  } else {
    out->writeByte(kLengthTag);
    out->writeUInt64(static_cast<uint64_t>(count));
  }
  if (!excerpt) {
    // Compact row names come back expanded, as a new vector.
    SEXP rowNames = PROTECT(Rf_getAttrib(list, R_RowNamesSymbol));
    try {
      if (rowNames != R_NilValue) {
        out->writeByte(kRowNamesTag);
        writeAtomicData(out, rowNames, 0, false);
      }
    } catch (...) {
      unprotectAndRethrow(1);
    }
    UNPROTECT(1);
  }
  writeElementNames(out, list, count);
  if (excerpt && (frame || !recurse)) return;
  // Without recursion a plain list's elements are only previewed.
  bool keepFlags = frame || recurse;
  out->writeByte(kDataTag);
  for (R_xlen_t i = 0; i < count; i++)
    encodeValue(out, VECTOR_ELT(list, i), "", 0, keepFlags ? excerpt : true,
                keepFlags ? recurse : false);
}

// as.character(srcref) evaluated in R's base environment: the function's
// source lines, or NULL when the evaluation fails. R prints nothing then.
static SEXP sourceLines(SEXP srcref) {
  SEXP call = PROTECT(Rf_lang2(R_AsCharacterSymbol, srcref));
  int failed = 0;
  SEXP lines = R_tryEvalSilent(call, R_BaseEnv, &failed);
  UNPROTECT(1);
  return failed ? R_NilValue : lines;
}

static void writeFunctionSection(MessageBuffer* out, SEXP function, bool excerpt) {
  out->writeByte(kFunctionTag);
  SEXP srcref = Rf_getAttrib(function, Rf_install("srcref"));
  SEXP lines = Rf_isInteger(srcref) ? sourceLines(srcref) : R_NilValue;
  if (TYPEOF(lines) != STRSXP) {
    out->writeByte(kNoSource);
    return;
  }
  PROTECT(lines);
  int count = Rf_length(lines);
  if (excerpt && count > kExcerptSourceLines) count = kExcerptSourceLines;
  try {
    out->writeByte(kSourceLines);
    out->writeInt32(count);
    for (int i = 0; i < count; i++) writeUtf8Text(out, STRING_ELT(lines, i));
  } catch (...) {
    unprotectAndRethrow(1);
  }
  UNPROTECT(1);
}

static void writeKindSections(MessageBuffer* out, SEXP value, bool excerpt, bool recurse) {
  if (Rf_isVectorAtomic(value))
    writeAtomicSections(out, value, excerpt);
  else if (TYPEOF(value) == VECSXP)
    writeListSections(out, value, excerpt, recurse);
  else if (TYPEOF(value) == CLOSXP)
    writeFunctionSection(out, value, excerpt);
}

static void encodeValue(MessageBuffer* out, SEXP value, const char* name, size_t nameLength,
                        bool excerpt, bool recurse) {
  R_CheckStack();  // deeply nested lists end in an R error, not a crash
  if (nameLength > 0) {
    out->writeByte(kNameTag);
    out->writeString(name, nameLength);
  }
  if (OBJECT(value)) writeClasses(out, value);
  // From here on a factor is described by its labels.
  SEXP shown = PROTECT(Rf_isFactor(value) ? factorLabels(value) : value);
  try {
    out->writeByte(kTypeTag);
    out->writeByte(valueTypeCode(shown));
    writeKindSections(out, shown, excerpt, recurse);
    out->writeByte(kEndTag);
  } catch (...) {
    unprotectAndRethrow(1);
  }
  UNPROTECT(1);
}

// The length of writeValueFallback's form.
static uint64_t fallbackLength(const std::string& name) {
  uint64_t named = name.empty() ? 0 : 1 + 4 + static_cast<uint64_t>(name.size());
  return named + 3;
}

void writeValueFallback(MessageBuffer* buffer, const std::string& name) {
  if (!name.empty()) {
    buffer->writeByte(kNameTag);
    buffer->writeString(name);
  }
  buffer->writeByte(kTypeTag);
  buffer->writeByte(0);
  buffer->writeByte(kEndTag);
}

// The buffer's failure to grow is the only exception the encoder meets.
int writeValueUnguarded(MessageBuffer* buffer, SEXP value, const std::string& name,
                        bool excerpt, bool recurse) {
  try {
    encodeValue(buffer, value, name.data(), name.size(), excerpt, recurse);
  } catch (...) {
    return kValueTooLarge;
  }
  return 0;
}

struct EncodeStep {
  MessageBuffer* out;
  SEXP value;
  const std::string* name;
  bool excerpt;
  bool recurse;
  int rc;
};

static void runEncodeStep(void* data) {  // may jump: keep locals free of destructors
  auto* step = static_cast<EncodeStep*>(data);
  step->rc =
      writeValueUnguarded(step->out, step->value, *step->name, step->excerpt, step->recurse);
}

void writeValue(MessageBuffer* buffer, SEXP value, const std::string& name, bool excerpt,
                bool recurse) {
  uint64_t start = buffer->size();
  // The fallback form then fits in what the buffer holds, whatever fails.
  buffer->reserve(fallbackLength(name));
  EncodeStep step{buffer, value, &name, excerpt, recurse, 0};
  // R cuts the encoding short on a nesting too deep for the stack, or when
  // its own memory runs out.
  bool finished = R_ToplevelExec(runEncodeStep, &step);
  if (finished && step.rc == 0) return;
  buffer->truncate(start);
  writeValueFallback(buffer, name);
  if (finished) printRedLine(kValueTooLargeLine);
}

uint8_t valueTypeCode(SEXP value) {
  if (Rf_isVectorAtomic(value)) {
    bool matrix = Rf_isMatrix(value);
    bool array = Rf_isArray(value);
    if (Rf_xlength(value) == 1 && !matrix && !array) return 96;
    if (matrix) return 98;
    if (array) return 99;
    return 97;
  }
  switch (TYPEOF(value)) {
    case VECSXP: return Rf_inherits(value, "data.frame") ? 100 : 101;
    case CLOSXP: return 7;
    case S4SXP: return 8;
    case ENVSXP: return 9;
    case SYMSXP: return 10;
    case LISTSXP: return 11;
    case PROMSXP: return 12;
    case LANGSXP: return 13;
    case CHARSXP: return 14;
    case DOTSXP: return 15;
    case ANYSXP: return 16;
    case EXPRSXP: return 17;
    case BCODESXP: return 18;
    case EXTPTRSXP: return 19;
    case WEAKREFSXP: return 20;
    case SPECIALSXP: return 21;
    case BUILTINSXP: return 22;
    default: return 0;  // NULL and the types without a code of their own
  }
}

struct StringStep {
  SEXP value;
  std::vector<std::string>* out;
  bool outOfMemory;
};

static void appendStrings(void* data) {  // may jump: keep locals free of destructors
  auto* step = static_cast<StringStep*>(data);
  int count = Rf_length(step->value);
  try {
    for (int i = 0; i < count; i++) {
      SEXP element = STRING_ELT(step->value, i);
      if (isBytesString(element))
        appendBytesText(&step->out->emplace_back(), CHAR(element));
      else
        step->out->emplace_back(Rf_translateCharUTF8(element));
    }
  } catch (...) {
    step->outOfMemory = true;
  }
}

std::vector<std::string> stringVector(SEXP value) {
  std::vector<std::string> strings;
  if (TYPEOF(value) != STRSXP) return strings;
  strings.reserve(static_cast<size_t>(Rf_length(value)));
  StringStep step{value, &strings, false};
  // R running out of memory while translating ends the list there.
  R_ToplevelExec(appendStrings, &step);
  if (step.outOfMemory) throw std::bad_alloc();
  return strings;
}

static bool firstClassIs(SEXP value, const char* name) {
  if (!OBJECT(value)) return false;  // no class attribute
  SEXP first = Rf_asChar(Rf_getAttrib(value, R_ClassSymbol));  // NA when there is none
  return !isBytesString(first) && std::strcmp(Rf_translateChar(first), name) == 0;
}

bool isDate(SEXP value) { return firstClassIs(value, "Date"); }
bool isPOSIXct(SEXP value) { return firstClassIs(value, "POSIXct"); }
