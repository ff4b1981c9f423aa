// Client text on its way into R.
#pragma once

#include <string>

// Converts UTF-8 up to its first NUL into the current locale's multibyte
// encoding, one character at a time; a character the encoding cannot hold
// is written as "\u{hex}" (lowercase, no leading zeros) per UTF-16 unit,
// which R's parser reads back inside string literals (a surrogate pair
// there as one character). Ill-formed UTF-8 becomes U+FFFD. A CR right
// before a line feed is dropped; any other CR stays. In a UTF-8 locale
// well-formed text otherwise passes byte for byte.
std::string utf8ToNative(const std::string& text);
