/*
 * Reads the start of a file and asks for the current folder, with an empty string for failure.
 */
#include "file_peek.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

std::string FileStart(const std::string& path, size_t maxBytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    std::string bytes(maxBytes, '\0');
    size_t got = 0;
    // One read may give less than asked, so it repeats until the buffer is full, the file ends or
    // an error comes.
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(got);
    return bytes;
}

std::string CurrentFolder() {
    // With a null buffer getcwd allocates one of the needed size, to be freed here.
    char* dir = getcwd(nullptr, 0);
    if (dir == nullptr)
        return {};
    std::string path = dir;
    std::free(dir);
    return path;
}
