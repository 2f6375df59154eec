// What of an image a board does not hold yet, from a read of the board: the pages
// where a byte the image gives differs. avrdude writes whole pages, so each page
// to write is given whole, with the board's own bytes where the image gives none:
// writing it changes nothing the image leaves alone, and avrdude pads nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image_file.h"

struct ChangedPages {
    FirmwareImage pages;  // the pages to write, whole (given on every address of them); no path
    size_t count = 0;     // how many
    size_t heldBytes = 0; // bytes the image gives that lie outside them: the board held them
};

// The pages of image that differ from board (the memory as read, from address 0).
// Bytes beyond what was read count as differing.
ChangedPages ChangedPagesOf(const FirmwareImage& image, const std::vector<uint8_t>& board, size_t pageBytes);

// What avrdude compares with the board after it wrote the pages: the image, and in
// the pages written the board's own bytes where the image gives none, taken from the
// read (board) anew rather than from the pages' text, so that a page written with
// other bytes there shows as a difference. No path.
FirmwareImage ComparedAfterWrite(const FirmwareImage& image, const std::vector<uint8_t>& board,
                                 const ChangedPages& changed);

// The largest Intel HEX text the program writes for the memory: every byte given,
// in 16-byte records; what a file of pages or a comparison can take at most.
size_t LargestHexBytes(Memory memory);
