// How wide a UTF-8 text is on a terminal, and the text cut to fit a width, so that
// a status line never wraps: East Asian wide characters (Japanese kana and kanji,
// full-width forms) take two columns, combining marks none.
#pragma once
#include <string>
#include <string_view>

// Columns the text takes; a byte that is no valid UTF-8 counts as one column.
int DisplayWidth(std::string_view utf8);

// The longest start of the text that takes at most columns columns, cut between
// characters (never inside one; a wide character that would straddle the edge is
// left out). Escape sequences are not expected in the text.
std::string FitToWidth(std::string_view utf8, int columns);
