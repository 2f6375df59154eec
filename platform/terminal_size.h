// The terminal a stream writes to: whether there is one, and its width, asked anew
// at every use, so that a status line follows the window's resizes.
#pragma once
#include <cstdio>

// Columns of the terminal behind fd; 0 when fd is no terminal or does not say.
int TerminalColumns(int fd);
int TerminalColumns(FILE* stream);
// Whether the stream writes to a terminal.
bool IsTerminal(FILE* stream);
