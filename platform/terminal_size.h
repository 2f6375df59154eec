// The width of the terminal a stream writes to, asked anew at every use, so that
// a status line follows the window's resizes.
#pragma once

// Columns of the terminal behind fd; 0 when fd is no terminal or does not say.
int TerminalColumns(int fd);
