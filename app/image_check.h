// The window's start-up check of the images.
#pragma once
#include "settings.h"

// Returns only when both image files open for reading and hold images that
// avrdude takes whole (FirstBadImage). Otherwise shows "File Error:[name]"
// (caption "Error!!") for the first that does not, and ends the process with exit
// status -1.
void CheckImageFiles(const WriterSettings& settings);
