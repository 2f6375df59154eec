/*
 * Both questions go to the stream's descriptor; a failed ioctl and a terminal of unset size alike
 * give 0.
 */
#include "terminal_size.h"

#include <sys/ioctl.h>
#include <unistd.h>

int TerminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

int TerminalColumns(FILE* stream) {
    return TerminalColumns(fileno(stream));
}

bool IsTerminal(FILE* stream) {
    return isatty(fileno(stream)) == 1;
}
