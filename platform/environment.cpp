/*
 * Reads, removes and sets variables, copying a value before unsetenv can invalidate getenv's
 * pointer.
 */
#include "environment.h"

#include <cstdlib>

std::string TakeEnvironment(const char* name) {
    const char* value = std::getenv(name);
    std::string taken = value != nullptr ? value : "";
    unsetenv(name);
    return taken;
}

void SetEnvironment(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}
