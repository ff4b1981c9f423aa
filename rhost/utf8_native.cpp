#include "rhost/utf8_native.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/rfront.h"

std::string utf8ToNative(const std::string& text) {
  std::u16string units = rfrontUtf8ToUtf16(text.c_str());
  std::string out;
  char scratch[MB_LEN_MAX];
  std::wctomb(nullptr, 0);  // start from the initial shift state
  for (char16_t unit : units) {
    int n = std::wctomb(scratch, static_cast<wchar_t>(unit));
    if (n < 0) {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(unit));
      out += escape;
    } else {
      out.append(scratch, static_cast<size_t>(n));
    }
  }
  return out;
}
