// The firmware images read and checked before anything is sent to the board: what
// avrdude will read from the same file, and the SHA-256 of the file's bytes, so
// that a record can name what was written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "part_table.h"
#include "result.h"

// The largest file that can hold an Intel HEX image of the memory: 32 characters
// per byte of it, twice what records of one byte each with CR LF take (4 MiB for
// the flash, 128 KiB for the EEPROM). A larger file is refused unread.
size_t MaxImageFileBytes(Memory memory);

struct FirmwareImage {
    std::string path;           // as the settings name it
    std::string foundAs;        // the name it was read under, when not path (ImageOnDisk)
    std::vector<uint8_t> bytes; // address 0 to the highest byte given; gaps 0xFF
    std::vector<bool> given;    // which addresses a data record gave
    size_t dataBytes = 0;       // how many bytes the records give
    std::string sha256;         // lower-case hex of the file's bytes as read
};

// Where the file an image name means lies: the name as written, or, when nothing is
// there, the same name with each part that is missing looked up in its Shift-JIS
// (CP932) bytes, as an archive made on Windows and unpacked without name
// conversion leaves them, whether the settings file is UTF-8 or Shift-JIS.
struct ImageOnDisk {
    std::string name;   // the name to open; empty when neither is there
    bool cp932 = false; // found under the Shift-JIS bytes
};
ImageOnDisk FindImageOnDisk(const std::string& name);
// Whether a file is there under the image name or its Shift-JIS name. When not, the
// reason names both names that were looked for; it is empty when there was only the
// name as written (it has no character that Shift-JIS would write otherwise), and
// opening the file says why.
Result<void> CheckImageFound(const std::string& name);
// The log's line for an image read under its Shift-JIS name.
std::string ImageFoundAsNote(const FirmwareImage& image, Memory memory);

// Reads path (a regular file) once, whole, and checks it for the memory: an Intel
// HEX file with an end-of-file record, every record whole and its checksum right,
// its data inside the memory, and some data at all; the reason for the user
// otherwise. What is written to the board is these bytes, whatever becomes of the
// file afterwards.
Result<FirmwareImage> ReadFirmwareImage(const std::string& path, Memory memory);

// Whether the flash image can be written to a board whose boot section begins at
// bootStart (a start the fuses cannot give counts as the largest section); else why
// not.
Result<> CheckBootSection(const FirmwareImage& flash, int64_t bootStart);

// SHA-256 of the bytes as lower-case hex; empty if the digest cannot be made.
std::string Sha256Hex(std::string_view bytes);
// SHA-256 of a file's bytes (found as FindImageOnDisk finds it) as lower-case hex;
// empty when it cannot be read.
std::string FileSha256(const std::string& path);
