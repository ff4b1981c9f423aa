// Client text on its way into R.
#pragma once

#include <string>

// Converts UTF-8 up to its first NUL into the current locale's multibyte
// encoding, one UTF-16 unit at a time; a unit the encoding cannot hold is
// written as "\u{hex}" (lowercase, no leading zeros), which R's parser
// reads back inside string literals. Ill-formed UTF-8 becomes U+FFFD.
std::string utf8ToNative(const std::string& text);
