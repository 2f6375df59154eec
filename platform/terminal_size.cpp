/*
 * Reads the column count from the terminal's window size with TIOCGWINSZ.
 */
#include "terminal_size.h"

#include <sys/ioctl.h>

int TerminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}
