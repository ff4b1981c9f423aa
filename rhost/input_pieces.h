// Where R's console reader would take a text as the end of its input, and
// where a text too long for R's line buffer may be cut into pieces.
#pragma once

#include <cstddef>
#include <string_view>

// True when R, handed text as one buffer, would take it as the end of its
// input: text is empty, or what follows its last ';' or line end is
// blanks (spaces, tabs, form feeds, the locale's other blanks) and nothing
// else. text is in the current locale's encoding.
bool endsRInput(std::string_view text);

// The length of the next piece of text for a buffer of capacity bytes: all
// of it when it fits, else a cut that R, lexing the piece up to its end,
// reads like the same text from a file: not inside a character of the
// current locale's encoding, not inside a backslash escape, not leaving the
// rest a bare line end (which a browser takes as "continue"), and not where
// the piece ends R's input. The last line end among such cuts wins, else
// the longest. Only when blanks fill the whole buffer is the piece those
// blanks; *endsInput then tells that R would take the piece as the end of
// its input, which it may be given only while it holds an unfinished
// expression (false when the whole text fits). capacity is at least 16
// bytes.
size_t nextPieceLength(std::string_view text, size_t capacity, bool* endsInput);
