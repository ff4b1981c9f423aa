// The sections of one encoded value: name, classes, type code, the kind
// sections of atomic vectors, lists and closures, and the end byte. Element
// blocks are written by encode_atomic.cpp. R's long jumps stop at
// writeValue; below it no frame holds an object with a destructor. A string
// marked "bytes" is found before R is asked to translate it, and every
// section writer then returns kBytesString up to the value's top.
#include "rhost/encode.h"

#include <R_ext/Utils.h>

#include <cstring>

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

static void writeText(MessageBuffer* out, const char* text) {
  out->writeString(text, std::strlen(text));
}

// The element's text in UTF-8; kBytesString for a string marked "bytes".
static int writeUtf8Text(MessageBuffer* out, SEXP element) {
  if (isBytesString(element)) return kBytesString;
  writeText(out, Rf_translateCharUTF8(element));
  return 0;
}

static int writeClasses(MessageBuffer* out, SEXP value) {
  SEXP classes = Rf_getAttrib(value, R_ClassSymbol);
  int count = TYPEOF(classes) == STRSXP ? Rf_length(classes) : 0;
  if (count > kMostClasses) count = kMostClasses;
  out->writeByte(kClassesTag);
  out->writeInt16(static_cast<uint16_t>(count));
  for (int i = 0; i < count; i++) {
    SEXP name = STRING_ELT(classes, i);
    if (isBytesString(name)) return kBytesString;
    writeText(out, Rf_translateChar(name));
  }
  return 0;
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

static int writeShape(MessageBuffer* out, SEXP vector, bool excerpt) {
  if (Rf_isMatrix(vector)) {
    out->writeByte(kRowCountTag);
    out->writeUInt64(static_cast<uint64_t>(Rf_nrows(vector)));
    out->writeByte(kColumnCountTag);
    out->writeUInt64(static_cast<uint64_t>(Rf_ncols(vector)));
    // The labels that Rf_GetMatrixDimnames gives, read without it: it also
    // translates the names of the dimnames, which are not sent and may be
    // marked "bytes".
    SEXP dimnames = Rf_getAttrib(vector, R_DimNamesSymbol);
    SEXP rowLabels = dimnames == R_NilValue ? R_NilValue : VECTOR_ELT(dimnames, 0);
    SEXP columnLabels = dimnames == R_NilValue ? R_NilValue : VECTOR_ELT(dimnames, 1);
    if (columnLabels != R_NilValue) {
      out->writeByte(kColumnNamesTag);
      if (writeAtomicData(out, columnLabels, 0, false) != 0) return kBytesString;
    }
    if (!excerpt && rowLabels != R_NilValue) {
      out->writeByte(kRowNamesTag);
      if (writeAtomicData(out, rowLabels, 0, false) != 0) return kBytesString;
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
  return 0;
}

static int writeAtomicSections(MessageBuffer* out, SEXP vector, bool excerpt) {
  R_xlen_t length = Rf_xlength(vector);
  SEXP names = Rf_getAttrib(vector, R_NamesSymbol);
  if (names != R_NilValue) {
    out->writeByte(kNamesTag);
    if (writeAtomicData(out, names, 0, false) != 0) return kBytesString;
  }
  if (writeShape(out, vector, excerpt) != 0) return kBytesString;
  R_xlen_t limit = length;
  if (excerpt && length > kExcerptElements) {
    limit = kExcerptElements;
  } else if (length > kMostElements) {
    out->writeByte(kTruncatedTag);
    limit = kMostElements;
  }
  out->writeByte(kDataTag);
  return writeAtomicData(out, vector, static_cast<int32_t>(limit), excerpt);
}

// One string per element: its name where the names reach, else empty. An NA
// name travels as the text NA.
static int writeElementNames(MessageBuffer* out, SEXP list, R_xlen_t count) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  R_xlen_t named = TYPEOF(names) == STRSXP ? Rf_xlength(names) : 0;
  out->writeByte(kColumnNamesTag);
  for (R_xlen_t i = 0; i < count; i++) {
    if (i >= named)
      out->writeInt32(0);
    else if (writeUtf8Text(out, STRING_ELT(names, i)) != 0)
      return kBytesString;
  }
  return 0;
}

static int encodeValue(MessageBuffer* out, SEXP value, const char* name, size_t nameLength,
                       bool excerpt, bool recurse);

static int writeListSections(MessageBuffer* out, SEXP list, bool excerpt, bool recurse) {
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
    int rc = 0;
    if (rowNames != R_NilValue) {
      out->writeByte(kRowNamesTag);
      rc = writeAtomicData(out, rowNames, 0, false);
    }
    UNPROTECT(1);
    if (rc != 0) return rc;
  }
  if (writeElementNames(out, list, count) != 0) return kBytesString;
  if (excerpt && (frame || !recurse)) return 0;
  // Without recursion a plain list's elements are only previewed.
  bool keepFlags = frame || recurse;
  out->writeByte(kDataTag);
  for (R_xlen_t i = 0; i < count; i++) {
    if (encodeValue(out, VECTOR_ELT(list, i), "", 0, keepFlags ? excerpt : true,
                    keepFlags ? recurse : false) != 0)
      return kBytesString;
  }
  return 0;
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

static int writeFunctionSection(MessageBuffer* out, SEXP function, bool excerpt) {
  out->writeByte(kFunctionTag);
  SEXP srcref = Rf_getAttrib(function, Rf_install("srcref"));
  SEXP lines = Rf_isInteger(srcref) ? sourceLines(srcref) : R_NilValue;
  if (TYPEOF(lines) != STRSXP) {
    out->writeByte(kNoSource);
    return 0;
  }
  PROTECT(lines);
  int count = Rf_length(lines);
  if (excerpt && count > kExcerptSourceLines) count = kExcerptSourceLines;
  out->writeByte(kSourceLines);
  out->writeInt32(count);
  int rc = 0;
  for (int i = 0; i < count && rc == 0; i++) rc = writeUtf8Text(out, STRING_ELT(lines, i));
  UNPROTECT(1);
  return rc;
}

static int writeKindSections(MessageBuffer* out, SEXP value, bool excerpt, bool recurse) {
  if (Rf_isVectorAtomic(value)) return writeAtomicSections(out, value, excerpt);
  if (TYPEOF(value) == VECSXP) return writeListSections(out, value, excerpt, recurse);
  if (TYPEOF(value) == CLOSXP) return writeFunctionSection(out, value, excerpt);
  return 0;
}

static int encodeValue(MessageBuffer* out, SEXP value, const char* name, size_t nameLength,
                       bool excerpt, bool recurse) {
  R_CheckStack();  // deeply nested lists end in an R error, not a crash
  if (nameLength > 0) {
    out->writeByte(kNameTag);
    out->writeString(name, nameLength);
  }
  if (OBJECT(value) && writeClasses(out, value) != 0) return kBytesString;
  // From here on a factor is described by its labels.
  SEXP shown = PROTECT(Rf_isFactor(value) ? factorLabels(value) : value);
  out->writeByte(kTypeTag);
  out->writeByte(valueTypeCode(shown));
  int rc = writeKindSections(out, shown, excerpt, recurse);
  out->writeByte(kEndTag);
  UNPROTECT(1);
  return rc;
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

void writeValueUnguarded(MessageBuffer* buffer, SEXP value, const std::string& name,
                         bool excerpt, bool recurse) {
  uint64_t start = buffer->size();
  if (encodeValue(buffer, value, name.data(), name.size(), excerpt, recurse) == 0) return;
  buffer->truncate(start);
  writeValueFallback(buffer, name);
}

struct EncodeStep {
  MessageBuffer* out;
  SEXP value;
  const std::string* name;
  bool excerpt;
  bool recurse;
};

static void runEncodeStep(void* data) {  // may jump: keep locals free of destructors
  auto* step = static_cast<EncodeStep*>(data);
  writeValueUnguarded(step->out, step->value, *step->name, step->excerpt, step->recurse);
}

void writeValue(MessageBuffer* buffer, SEXP value, const std::string& name, bool excerpt,
                bool recurse) {
  uint64_t start = buffer->size();
  EncodeStep step{buffer, value, &name, excerpt, recurse};
  if (R_ToplevelExec(runEncodeStep, &step)) return;
  // R cut the encoding short: no memory, or a nesting too deep for the stack.
  buffer->truncate(start);
  writeValueFallback(buffer, name);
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
};

static void appendStrings(void* data) {  // may jump: keep locals free of destructors
  auto* step = static_cast<StringStep*>(data);
  int count = Rf_length(step->value);
  for (int i = 0; i < count; i++) {
    SEXP element = STRING_ELT(step->value, i);
    if (isBytesString(element)) return;
    step->out->emplace_back(Rf_translateCharUTF8(element));
  }
}

std::vector<std::string> stringVector(SEXP value) {
  std::vector<std::string> strings;
  if (TYPEOF(value) != STRSXP) return strings;
  strings.reserve(static_cast<size_t>(Rf_length(value)));
  StringStep step{value, &strings};
  // Running out of memory while translating also ends the list there.
  R_ToplevelExec(appendStrings, &step);
  return strings;
}

static bool firstClassIs(SEXP value, const char* name) {
  if (!OBJECT(value)) return false;  // no class attribute
  SEXP first = Rf_asChar(Rf_getAttrib(value, R_ClassSymbol));  // NA when there is none
  return !isBytesString(first) && std::strcmp(Rf_translateChar(first), name) == 0;
}

bool isDate(SEXP value) { return firstClassIs(value, "Date"); }
bool isPOSIXct(SEXP value) { return firstClassIs(value, "POSIXct"); }
