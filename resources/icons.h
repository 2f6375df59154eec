// Icon resources: each id names a set of images of one artwork, smallest first,
// compiled into the program as Qt resources (":/..." paths).
#pragma once
#include <span>

struct IconImage {
    int size; // pixels, square
    const char* path;
};

// Empty when there is no icon of this id.
std::span<const IconImage> FindIcon(int id);
