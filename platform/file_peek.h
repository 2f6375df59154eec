// Looking at files without reading them whole: their first bytes, and the current
// folder.
#pragma once
#include <cstddef>
#include <string>

// Up to maxBytes of the file's first bytes, read without waiting for a writer at a
// FIFO's other end; empty when it cannot be opened.
std::string FileStart(const std::string& path, size_t maxBytes);

// The current folder's path; empty when it cannot be had (it was removed).
std::string CurrentFolder();
