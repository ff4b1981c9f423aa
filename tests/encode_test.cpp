// The encoding of R values, byte for byte, against a real R. Expected bytes
// are written out by hand from the layout; the small builders below only
// spell counts, strings and repeats.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rhost/encode.h"
#include "tests/bytes.h"
#include "tests/embedded_r.h"

using Encoded = ByteString;

// Concatenates times copies of bytes, and times 0 gives an empty string. rep(kZeroInt, 15) is the
// fifteen zero elements an excerpt keeps of integer(16).
static Encoded rep(const Encoded& bytes, size_t times) {
  Encoded all;
  for (size_t i = 0; i < times; i++) all.insert(all.end(), bytes.begin(), bytes.end());
  return all;
}

// Integer elements from..to, each behind its marker.
static Encoded ints(int32_t from, int32_t to) {
  // Yields nothing when from exceeds to. ints(1, 16) is sixteen groups of a 0 byte and i32(v), in
  // order, as a data frame's row names and a column 1:16 both expect.
  Encoded all;
  for (int32_t v = from; v <= to; v++) {
    all.push_back(0);
    Encoded b = i32(v);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

// Every value closes with kEnd, nested ones included, so a data frame's column and the frame
// itself end with two kEnd bytes in a row.
static const Encoded kEnd = {0x99};
static const Encoded kOne = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};  // the double 1.0
static const Encoded kZeroInt = {0, 0, 0, 0, 0};           // present, 0

// The sections of a single integer of value v, as a nested value.
static Encoded oneInt(int32_t v) {
  // The row "length one" expects exactly oneInt(5) for 5L at top level, so a list element is
  // written with the same sections as a lone value.
  return cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x01}, ints(v, v), kEnd});
}

static Encoded classes(std::initializer_list<std::string> names) {
  // The count goes out as two big-endian bytes, so classes({"Date"}) starts 0x0A 0x00 0x01, as the
  // rows for class b spell by hand. Each name follows through str.
  Encoded all = cat({{0x0A}, bigEndian(names.size(), 2)});
  for (const std::string& name : names) all = cat({all, str(name)});
  return all;
}

// Names for writeValue's excerpt and recurse arguments, so each row reads as its mode and whether
// list elements are descended into.
static const bool kExcerpt = true;
static const bool kFull = false;
static const bool kRecurse = true;
static const bool kFlat = false;

// One row: code is evaluated with evaluateR, and the result is passed to writeValue with name,
// excerpt and recurse. A non-empty name puts a leading 0x01 and the name at the front of expected,
// as the rows named x, df and v show.
struct EncodeCase {
  const char* label;
  std::string code;
  bool excerpt;
  bool recurse;
  Encoded expected;
  const char* name = "";
  bool torture = false;  // also encoded under gctorture(TRUE)
};

// list(a = 1:16, b = list(2L)): the nested list with and without elements.
static Encoded nestedList(bool elements, bool firstInFull, bool innerElements) {
  // Trace of the four uses. Full and recursive sends all 16 elements of a and b's element. Full
  // and flat sends a cut to 15 and b with no element section. Excerpt and recursive is the same
  // cut with b's element kept. Excerpt and flat sends only the outer names.
  Encoded first = cat({{0x02, 0x61, 0x09}, u64(16), {0x11}, u64(firstInFull ? 16 : 15), {0x01},
                     ints(1, firstInFull ? 16 : 15), kEnd});
  // b = list(2L) has one unnamed element, so its names section holds a single empty string.
  Encoded inner = cat({{0x02, 0x65, 0x09}, u64(1), {0x07}, str("")});
  if (innerElements) inner = cat({inner, {0x11}, oneInt(2)});
  inner = cat({inner, kEnd});
  Encoded outer = cat({{0x02, 0x65, 0x09}, u64(2), {0x07}, str("a"), str("b")});
  if (elements) outer = cat({outer, {0x11}, first, inner});
  return cat({outer, kEnd});
}

// 70,000 classes cannot fit the two-byte count, which here is 0xFF 0xFF, the most it holds. Only
// the names 1 to 65535 follow, in order, and the names from 65536 up are left out.
static Encoded manyClasses() {
  Encoded all = {0x0A, 0xFF, 0xFF};
  for (int i = 1; i <= 65535; i++) {
    // Names are the decimal texts "1" to "65535", the same strings that as.character(1:70000)
    // starts with.
    Encoded name = str(std::to_string(i));
    all.insert(all.end(), name.begin(), name.end());
  }
  // After the classes comes an empty list: length 0 and an empty names section, with no element
  // section.
  return cat({all, {0x02, 0x65, 0x09}, u64(0), {0x07}, kEnd});
}

// Both byte tests call this and walk the same rows in order in one R session. Variables a row
// assigns, such as f and x, therefore remain in the global environment for the rows after it.
static std::vector<EncodeCase> encodeCases() {
  // The source has twelve lines: "function() {", the numbers 1 to 10 and "}", which firstFive and
  // lastSeven split into five and seven.
  const char* twelveLines =
      "eval(parse(text = 'function() {\\n1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n10\\n}', "
      "keep.source = TRUE)[[1]])";
  // Shared by both twelve-line rows: an excerpt sends i32(5) and firstFive, and full sends i32(12)
  // and all twelve lines. A closure with srcref integer(0) has sourceHead followed by four zero
  // bytes and kEnd.
  Encoded sourceHead = {0x02, 0x07, 0x0B, 0x00};
  Encoded firstFive = cat({str("function() {"), str("1"), str("2"), str("3"), str("4")});
  Encoded lastSeven = cat({str("5"), str("6"), str("7"), str("8"), str("9"), str("10"), str("}")});
  // Shared by the three date rows, which differ in the two bytes after it: 0x70 0x00 when Date is
  // first, 0x71 0x00 when POSIXct is first, and 0x00 0x00 when Date is only the second class.
  Encoded dateHead = cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x03}});
  Encoded frameHead = classes({"data.frame"});
  return {
      // The worked examples.
      {"NULL", "NULL", kFull, kRecurse, {0x02, 0x00, 0x99}},
      {"1.5 and NA", "c(1.5, NA)", kFull, kRecurse,
       cat({{0x02, 0x61, 0x09}, u64(2), {0x11}, u64(2), {0x03, 0x00},
            {0x00, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, {0x03}, kEnd})},
      {"listed integer", "1L", kExcerpt, kFlat,
       {0x01, 0, 0, 0, 0x01, 0x78, 0x02, 0x60, 0x09, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x11,
        0, 0, 0, 0, 0, 0, 0, 0x01, 0x01, 0x00, 0, 0, 0, 0x01, 0x99},
       "x"},
      {"listed data frame", "data.frame(a = 1:3)", kExcerpt, kFlat,
       cat({{0x01}, str("df"), {0x0A, 0x00, 0x01}, str("data.frame"), {0x02, 0x64, 0x05}, u64(1),
            {0x04}, u64(3), {0x07}, str("a"), kEnd}),
       "df"},
      // Type codes without kind sections.
      {"environment", "globalenv()", kFull, kRecurse, {0x02, 0x09, 0x99}},
      {"builtin", "sum", kFull, kRecurse, {0x02, 0x16, 0x99}},
      {"special", "quote", kFull, kRecurse, {0x02, 0x15, 0x99}},
      {"S4 object", "setClass('Point', representation(x = 'numeric')); new('Point', x = 1)",
       kFull, kRecurse, cat({classes({"Point"}), {0x02, 0x08, 0x99}})},
      // Shapes.
      {"empty double", "numeric(0)", kFull, kRecurse,
       cat({{0x02, 0x61, 0x09}, u64(0), {0x11}, u64(0), {0x03, 0x00}, kEnd})},
      {"length one", "5L", kFull, kRecurse, oneInt(5)},
      {"1 by 1 matrix", "matrix(5L, 1, 1)", kFull, kRecurse,
       cat({{0x02, 0x62, 0x04}, u64(1), {0x05}, u64(1), {0x11}, u64(1), {0x01}, ints(5, 5),
            kEnd})},
      {"one-dimensional array", "array(5L, 1)", kFull, kRecurse,
       cat({{0x02, 0x63, 0x08}, u64(1), {0x01}, ints(1, 1), {0x11}, u64(1), {0x01}, ints(5, 5),
            kEnd})},
      {"matrix, excerpt", "matrix(1:6, 2, dimnames = list(c('a', 'b'), c('x', 'y', 'z')))",
       kExcerpt, kFlat,
       cat({{0x02, 0x62, 0x04}, u64(2), {0x05}, u64(3), {0x07}, u64(3), {0x05, 0x00}, str("x"),
            {0x00}, str("y"), {0x00}, str("z"), {0x11}, u64(6), {0x01}, ints(1, 6), kEnd})},
      {"matrix, full", "matrix(1:6, 2, dimnames = list(c('a', 'b'), c('x', 'y', 'z')))", kFull,
       kRecurse,
       cat({{0x02, 0x62, 0x04}, u64(2), {0x05}, u64(3), {0x07}, u64(3), {0x05, 0x00}, str("x"),
            {0x00}, str("y"), {0x00}, str("z"), {0x06}, u64(2), {0x05, 0x00}, str("a"), {0x00},
            str("b"), {0x11}, u64(6), {0x01}, ints(1, 6), kEnd}),
       "", true},
      // Element limits and cuts.
      {"16 elements, excerpt", "integer(16)", kExcerpt, kFlat,
       cat({{0x02, 0x61, 0x09}, u64(16), {0x11}, u64(15), {0x01}, rep(kZeroInt, 15), kEnd})},
      {"2e6 elements, excerpt", "integer(2e6)", kExcerpt, kFlat,
       cat({{0x02, 0x61, 0x09}, u64(2000000), {0x11}, u64(15), {0x01}, rep(kZeroInt, 15),
            kEnd})},
      {"1e6 elements, full", "integer(1e6)", kFull, kRecurse,
       cat({{0x02, 0x61, 0x09}, u64(1000000), {0x11}, u64(1000000), {0x01},
            rep(kZeroInt, 1000000), kEnd})},
      {"1e6 + 1 elements, full", "integer(1e6 + 1)", kFull, kRecurse,
       cat({{0x02, 0x61, 0x09}, u64(1000001), {0x10, 0x11}, u64(1000000), {0x01},
            rep(kZeroInt, 1000000), kEnd})},
      {"100 names, excerpt", "setNames(integer(100), rep('n', 100))", kExcerpt, kFlat,
       cat({{0x02, 0x61, 0x03}, u64(100), {0x05}, rep(cat({{0x00}, str("n")}), 100), {0x09},
            u64(100), {0x11}, u64(15), {0x01}, rep(kZeroInt, 15), kEnd})},
      {"300-byte text, excerpt", "strrep('a', 300)", kExcerpt, kFlat,
       cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x05, 0x00}, str(std::string(200, 'a')),
            kEnd})},
      {"300-byte text, full", "strrep('a', 300)", kFull, kRecurse,
       cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x05, 0x00}, str(std::string(300, 'a')),
            kEnd})},
      {"300-byte name, excerpt", "setNames(1L, strrep('b', 300))", kExcerpt, kFlat,
       cat({{0x02, 0x60, 0x03}, u64(1), {0x05, 0x00}, str(std::string(300, 'b')), {0x09}, u64(1),
            {0x11}, u64(1), {0x01}, ints(1, 1), kEnd})},
      // Elements of each type.
      {"double specials", "c(NA, NaN, Inf, -Inf, 1)", kFull, kRecurse,
       cat({{0x02, 0x61, 0x09}, u64(5), {0x11}, u64(5), {0x03, 0x00, 0x03, 0x04, 0x05, 0x05, 0x00},
            kOne, kEnd})},
      {"complex", "c(NA, 2.7-1.9i, complex(real = Inf, imaginary = -1e300))", kFull, kRecurse,
       cat({{0x02, 0x61, 0x09}, u64(3), {0x11}, u64(3), {0x04, 0x04, 0x00}, i64(2), i64(-1),
            {0x00}, i64(INT64_MIN), i64(INT64_MIN), kEnd})},
      {"logical", "c(TRUE, FALSE, NA)", kFull, kRecurse,
       cat({{0x02, 0x61, 0x09}, u64(3), {0x11}, u64(3), {0x02, 0x00, 0x01, 0x00, 0x00, 0x02},
            kEnd})},
      {"character NA and empty", "c(NA, '')", kFull, kRecurse,
       cat({{0x02, 0x61, 0x09}, u64(2), {0x11}, u64(2), {0x05, 0x06, 0x00}, str(""), kEnd})},
      {"UTF-8 text", "'\\u00e9'", kFull, kRecurse,
       cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x05, 0x00}, str("\xC3\xA9"), kEnd})},
      {"raw", "as.raw(c(0, 255))", kFull, kRecurse,
       cat({{0x02, 0x61, 0x09}, u64(2), {0x11}, u64(2), {0x06, 0x00, 0xFF}, kEnd})},
      // Date and date-time subtypes: only the first class counts.
      {"Date", "structure(1, class = 'Date')", kFull, kRecurse,
       cat({classes({"Date"}), dateHead, {0x70, 0x00}, kOne, kEnd})},
      {"POSIXct", "structure(1, class = c('POSIXct', 'POSIXt'))", kFull, kRecurse,
       cat({classes({"POSIXct", "POSIXt"}), dateHead, {0x71, 0x00}, kOne, kEnd}), "", true},
      {"Date second", "structure(1, class = c('foo', 'Date'))", kFull, kRecurse,
       cat({classes({"foo", "Date"}), dateHead, {0x00, 0x00}, kOne, kEnd})},
      // Factors travel as their labels, a malformed one as its codes.
      {"factor", "factor(c('b', 'a', NA))", kFull, kRecurse,
       cat({classes({"factor"}), {0x02, 0x61, 0x09}, u64(3), {0x11}, u64(3), {0x05, 0x00},
            str("b"), {0x00}, str("a"), {0x06}, kEnd}),
       "", true},
      {"Latin-1 factor",
       "factor(iconv(c('\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9', 'a'), 'UTF-8', 'latin1'))",
       kFull, kRecurse,
       cat({classes({"factor"}), {0x02, 0x61, 0x09}, u64(2), {0x11}, u64(2), {0x05, 0x00},
            str("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), {0x00}, str("a"), kEnd}),
       "", true},
      {"malformed factor", "structure(c(1L, 5L), levels = 'a', class = 'factor')", kFull,
       kRecurse,
       cat({classes({"factor"}), {0x02, 0x61, 0x09}, u64(2), {0x11}, u64(2), {0x01}, ints(1, 1),
            ints(5, 5), kEnd}),
       "", true},
      // Lists under every row of the recursion rule.
      {"list of three", "list(1L, 2L, 3L)", kFull, kRecurse,
       cat({{0x02, 0x65, 0x09}, u64(3), {0x07}, Encoded(12, 0), {0x11}, oneInt(1), oneInt(2),
            oneInt(3), kEnd})},
      {"nested list, full, recursive", "list(a = 1:16, b = list(2L))", kFull, kRecurse,
       nestedList(true, true, true), "", true},
      {"nested list, full, flat", "list(a = 1:16, b = list(2L))", kFull, kFlat,
       nestedList(true, false, false)},
      {"nested list, excerpt, recursive", "list(a = 1:16, b = list(2L))", kExcerpt, kRecurse,
       nestedList(true, false, true)},
      {"nested list, excerpt, flat", "list(a = 1:16, b = list(2L))", kExcerpt, kFlat,
       nestedList(false, false, false)},
      {"NA element name", "structure(list(1L), names = NA_character_)", kExcerpt, kFlat,
       cat({{0x02, 0x65, 0x09}, u64(1), {0x07}, str("NA"), kEnd})},
      // Data frames: columns keep the caller's flags.
      {"data frame, full, flat", "data.frame(a = 1:16)", kFull, kFlat,
       cat({frameHead, {0x02, 0x64, 0x05}, u64(1), {0x04}, u64(16), {0x06}, u64(16), {0x01},
            ints(1, 16), {0x07}, str("a"), {0x11, 0x02, 0x61, 0x09}, u64(16), {0x11}, u64(16),
            {0x01}, ints(1, 16), kEnd, kEnd}),
       "", true},
      {"data frame, excerpt, recursive", "data.frame(a = 1:3)", kExcerpt, kRecurse,
       cat({frameHead, {0x02, 0x64, 0x05}, u64(1), {0x04}, u64(3), {0x07}, str("a"), kEnd})},
      {"no columns, excerpt", "data.frame()", kExcerpt, kFlat,
       cat({frameHead, {0x02, 0x64, 0x05}, u64(0), {0x04}, u64(0), {0x07}, kEnd})},
      {"no columns, full", "data.frame()", kFull, kRecurse,
       cat({frameHead, {0x02, 0x64, 0x05}, u64(0), {0x04}, u64(0), {0x06}, u64(0), {0x01, 0x07},
            {0x11}, kEnd})},
      {"1e6 + 1 rows, full", "data.frame(a = integer(1e6 + 1))", kFull, kRecurse,
       cat({frameHead, {0x02, 0x64, 0x05}, u64(1), {0x04}, u64(1000001), {0x10, 0x06},
            u64(1000001), {0x01}, ints(1, 1000001), {0x07}, str("a"), {0x11, 0x02, 0x61, 0x09},
            u64(1000001), {0x10, 0x11}, u64(1000000), {0x01}, rep(kZeroInt, 1000000), kEnd,
            kEnd})},
      // Closures: source lines, none, and a source reference R fails on.
      {"closure without source", "function(x) x", kFull, kRecurse,
       {0x02, 0x07, 0x0B, 0x02, 0x99}},
      {"closure with zero lines", "f <- function() 1; attr(f, 'srcref') <- integer(0); f", kFull,
       kRecurse, {0x02, 0x07, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99}},
      {"12 lines, excerpt", twelveLines, kExcerpt, kFlat,
       cat({sourceHead, i32(5), firstFive, kEnd})},
      {"12 lines, full", twelveLines, kFull, kRecurse,
       cat({sourceHead, i32(12), firstFive, lastSeven, kEnd}), "", true},
      {"failing source reference",
       ".S3method('as.character', 'broken', function(x, ...) stop('no lines'));"
       "f <- function() 1; attr(f, 'srcref') <- structure(1L, class = 'broken'); f",
       kFull, kRecurse, {0x02, 0x07, 0x0B, 0x02, 0x99}, "", true},
      // A nesting R's stack checks end goes out in the fallback form.
      {"nesting too deep for the stack",
       "x <- list(); for (i in 1:500000) x <- list(x); x", kFull, kRecurse, {0x02, 0x00, 0x99}},
      {"more than 65,535 classes", "structure(list(), class = as.character(1:70000))",
       kExcerpt, kFlat, manyClasses()},
  };
}

// Encodes into a fresh MessageBuffer and copies its bytes out, so each call is compared alone and
// nothing from an earlier row carries over.
static Encoded encode(SEXP value, const EncodeCase& c) {
  MessageBuffer buffer;
  writeValue(&buffer, value, c.name, c.excerpt, c.recurse);
  return Encoded(buffer.data(), buffer.data() + buffer.size());
}

// A row whose code fails is recorded by evaluateR as a failure and then encoded as NULL, and the
// loop goes on to the next row.
TEST(WriteValue, EncodesValuesByteForByte) {
  for (const EncodeCase& c : encodeCases()) {
    SCOPED_TRACE(c.label);
    RValue value = evaluateR(c.code);
    EXPECT_EQ(encode(value.value, c), c.expected);
  }
}

// A missing protection shows as a corrupt or failed encoding once every
// allocation collects garbage.
TEST(WriteValue, EncodesTheSameUnderGcTorture) {
  // Only rows marked torture run here. The value is made before gctorture is on, so only the
  // encoding runs under it. It is turned off again before the next row's evaluateR, which would
  // otherwise also collect at every allocation.
  for (const EncodeCase& c : encodeCases()) {
    if (!c.torture) continue;
    SCOPED_TRACE(c.label);
    RValue value = evaluateR(c.code);
    evaluateR("gctorture(TRUE)");
    Encoded bytes = encode(value.value, c);
    evaluateR("gctorture(FALSE)");
    EXPECT_EQ(bytes, c.expected);
  }
}

// Makes b, a string marked "bytes", which R refuses to translate.
static const std::string kBytes = "b <- rawToChar(as.raw(c(0xff, 0x41))); Encoding(b) <- 'bytes'; ";

// The text of b as R prints it (cat(b)), as a string field.
static const Encoded kBytesText = str("\\xffA");

// b travels as R prints it, wherever it is sent; the value keeps its type,
// its length and its other elements and names.
static std::vector<EncodeCase> bytesCases() {
  // The prefix writeValue puts before a value named v, as in kFallback.
  Encoded named = cat({{0x01}, str("v")});
  // A plain double 1 after the class section, as in the rows where b is a class.
  Encoded doubleOne = cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x03, 0x00, 0x00}, kOne,
                           kEnd});
  // setNames(1:2, c('a', b)) gives the same bytes in excerpt and full mode: both names, with b's
  // as kBytesText, and both elements, since two is under the excerpt cut.
  Encoded namedInts = cat({named, {0x02, 0x61, 0x03}, u64(2), {0x05, 0x00}, str("a"), {0x00},
                           kBytesText, {0x09}, u64(2), {0x11}, u64(2), {0x01}, ints(1, 2), kEnd});
  // b alone, as a one-element character vector whose only element is kBytesText.
  Encoded text = cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x05, 0x00}, kBytesText, kEnd});
  // list(1L, list(b)) with recursion: two empty names, the first element oneInt(1), then the inner
  // list holding text, with one kEnd for the inner list and one for the outer.
  Encoded nested = cat({named, {0x02, 0x65, 0x09}, u64(2), {0x07}, str(""), str(""), {0x11},
                        oneInt(1), {0x02, 0x65, 0x09}, u64(1), {0x07}, str(""), {0x11}, text,
                        kEnd, kEnd});
  // Worked cut: "a" and 60 bytes, each printed as a four-character escape, make 241 characters.
  // The excerpt keeps 200, that is "a", 49 whole escapes and the first three characters of the
  // 50th.
  const char* escapes =
      "x <- rawToChar(as.raw(c(0x61, rep(0xe9, 60)))); Encoding(x) <- 'bytes'; x";
  std::string sixtyEscapes;
  for (int i = 0; i < 60; i++) sixtyEscapes += "\\xe9";
  // Rows with name v expect the named prefix. The torture flag is set on the factor level row and
  // the nested full row, which also run under gctorture in the test below.
  return {
      {"data, excerpt", "b", kExcerpt, kFlat, cat({named, text}), "v"},
      {"data, full", "b", kFull, kRecurse, cat({named, text}), "v"},
      {"ASCII backslash kept",
       "x <- rawToChar(as.raw(c(0x5c, 0x80))); Encoding(x) <- 'bytes'; x", kFull, kRecurse,
       cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x05, 0x00}, str("\\\\x80"), kEnd})},
      {"excerpt cut inside an escape", escapes, kExcerpt, kFlat,
       cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x05, 0x00},
            str(("a" + sixtyEscapes).substr(0, 200)), kEnd})},
      {"whole in full mode", escapes, kFull, kRecurse,
       cat({{0x02, 0x60, 0x09}, u64(1), {0x11}, u64(1), {0x05, 0x00}, str("a" + sixtyEscapes),
            kEnd})},
      {"class", "structure(1, class = b)", kExcerpt, kFlat,
       cat({named, {0x0A, 0x00, 0x01}, kBytesText, doubleOne}), "v"},
      {"second class", "structure(1, class = c('foo', b))", kFull, kRecurse,
       cat({named, {0x0A, 0x00, 0x02}, str("foo"), kBytesText, doubleOne}), "v"},
      {"names, excerpt", "setNames(1:2, c('a', b))", kExcerpt, kFlat, namedInts, "v"},
      {"names, full", "setNames(1:2, c('a', b))", kFull, kRecurse, namedInts, "v"},
      {"column labels", "matrix(1:2, 1, dimnames = list(NULL, c('a', b)))", kExcerpt, kFlat,
       cat({named, {0x02, 0x62, 0x04}, u64(1), {0x05}, u64(2), {0x07}, u64(2), {0x05, 0x00},
            str("a"), {0x00}, kBytesText, {0x11}, u64(2), {0x01}, ints(1, 2), kEnd}),
       "v"},
      {"row labels, full", "matrix(1:2, 2, dimnames = list(c('a', b), NULL))", kFull, kRecurse,
       cat({named, {0x02, 0x62, 0x04}, u64(2), {0x05}, u64(1), {0x06}, u64(2), {0x05, 0x00},
            str("a"), {0x00}, kBytesText, {0x11}, u64(2), {0x01}, ints(1, 2), kEnd}),
       "v"},
      {"row labels, excerpt", "matrix(1:2, 2, dimnames = list(c('a', b), NULL))", kExcerpt,
       kFlat,
       cat({named, {0x02, 0x62, 0x04}, u64(2), {0x05}, u64(1), {0x11}, u64(2), {0x01},
            ints(1, 2), kEnd}),
       "v"},
      {"names of the dimnames, never sent",
       "matrix(1L, 1, 1, dimnames = setNames(list('r', 'c'), c(b, 'y')))", kFull, kRecurse,
       cat({named, {0x02, 0x62, 0x04}, u64(1), {0x05}, u64(1), {0x07}, u64(1), {0x05, 0x00},
            str("c"), {0x06}, u64(1), {0x05, 0x00}, str("r"), {0x11}, u64(1), {0x01},
            ints(1, 1), kEnd}),
       "v"},
      {"element name, excerpt", "setNames(list(1L), b)", kExcerpt, kFlat,
       cat({named, {0x02, 0x65, 0x09}, u64(1), {0x07}, kBytesText, kEnd}), "v"},
      {"element name, full", "setNames(list(1L), b)", kFull, kRecurse,
       cat({named, {0x02, 0x65, 0x09}, u64(1), {0x07}, kBytesText, {0x11}, oneInt(1), kEnd}),
       "v"},
      {"factor level", "factor(b)", kExcerpt, kFlat,
       cat({named, classes({"factor"}), text}), "v", true},
      {"frame row name, full", "structure(list(a = 1L), row.names = b, class = 'data.frame')",
       kFull, kRecurse,
       cat({named, classes({"data.frame"}), {0x02, 0x64, 0x05}, u64(1), {0x04}, u64(1), {0x06},
            u64(1), {0x05, 0x00}, kBytesText, {0x07}, str("a"), {0x11}, oneInt(1), kEnd}),
       "v"},
      {"inside a nested list, full", "list(1L, list(b))", kFull, kRecurse, nested, "v", true},
      {"inside a nested list, excerpt", "list(1L, list(b))", kExcerpt, kRecurse, nested, "v"},
      {"inside a nested list, not sent", "list(1L, list(b))", kExcerpt, kFlat,
       cat({named, {0x02, 0x65, 0x09}, u64(2), {0x07}, str(""), str(""), kEnd}), "v"},
  };
}

// R is never asked to translate b, so it prints no error either.
TEST(WriteValue, SendsBytesStringsAsRPrintsThemWithoutAnRError) {
  // Standard error is captured only around encode, so output from evaluating the row's code is not
  // checked. An empty capture shows R printed nothing while encoding.
  for (const EncodeCase& c : bytesCases()) {
    SCOPED_TRACE(c.label);
    RValue value = evaluateR(kBytes + c.code);
    ::testing::internal::CaptureStderr();
    Encoded bytes = encode(value.value, c);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(bytes, c.expected);
    // Rows marked torture are encoded a second time under gctorture, with b made beforehand, and
    // must give the same bytes.
    if (!c.torture) continue;
    evaluateR("gctorture(TRUE)");
    bytes = encode(value.value, c);
    evaluateR("gctorture(FALSE)");
    EXPECT_EQ(bytes, c.expected) << "under gctorture";
  }
}

// The form of a value that cannot be encoded, under the name v: type code 0.
static const Encoded kFallback = cat({{0x01}, str("v"), {0x02, 0x00}, kEnd});

TEST(WriteValue, FallsBackInsideAMessageAndKeepsWhatCameBefore) {
  // 500,000 nested lists, the same value as the row that R's stack checks end.
  RValue value = evaluateR("x <- list(); for (i in 1:500000) x <- list(x); x");
  MessageBuffer buffer;
  // A byte already in the buffer, which the fallback must leave in place.
  buffer.writeByte(10);
  // Named v: the fallback keeps the name, giving kFallback.
  writeValue(&buffer, value.value, "v", true, true);
  // Unnamed: the fallback has no name prefix, just the type code 0 and kEnd.
  writeValue(&buffer, value.value, "", true, true);
  EXPECT_EQ(Encoded(buffer.data(), buffer.data() + buffer.size()),
            cat({{10}, kFallback, {0x02, 0x00}, kEnd}));
}

TEST(StringVector, GivesUtf8TextPerElement) {
  // NA comes back as the text NA, and the escaped é as its UTF-8 bytes.
  RValue text = evaluateR("c('a', NA, '\\u00e9')");
  EXPECT_EQ(stringVector(text.value), (std::vector<std::string>{"a", "NA", "\xC3\xA9"}));
  // A vector that is not character gives no strings at all, not its numbers as text.
  RValue numbers = evaluateR("1:3");
  EXPECT_TRUE(stringVector(numbers.value).empty());
}

TEST(StringVector, GivesABytesStringAsRPrintsItWithoutAnRError) {
  // b sits second, between plain strings, and standard error is captured around stringVector
  // alone.
  RValue text = evaluateR(kBytes + "c('a', b, 'c')");
  ::testing::internal::CaptureStderr();
  std::vector<std::string> strings = stringVector(text.value);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(strings, (std::vector<std::string>{"a", "\\xffA", "c"}));
}

// Carries the value in and both answers out through R_ToplevelExec's single void* argument.
struct ClassTests {
  SEXP value;
  bool date;
  bool dateTime;
};

// Matches the callback R_ToplevelExec calls with the data pointer it is given.
static void runClassTests(void* data) {
  auto* tests = static_cast<ClassTests*>(data);
  tests->date = isDate(tests->value);
  tests->dateTime = isPOSIXct(tests->value);
}

// Under R_ToplevelExec, so that an R error would end the tests, not the process.
TEST(DateClasses, AFirstClassMarkedBytesIsNeither) {
  // c(b, 'Date') puts a Date class second, behind a class R cannot translate. Both checks must say
  // no without R printing an error.
  RValue value = evaluateR(kBytes + "structure(1, class = c(b, 'Date'))");
  // Both answers start true, so an error that leaves runClassTests before it assigns them also
  // fails the EXPECT_FALSE checks.
  ClassTests tests{value.value, true, true};
  ::testing::internal::CaptureStderr();
  // R_ToplevelExec returns false when an R error ended the callback early, which
  // EXPECT_TRUE(finished) then reports.
  bool finished = R_ToplevelExec(runClassTests, &tests);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(finished);
  EXPECT_FALSE(tests.date);
  EXPECT_FALSE(tests.dateTime);
}
