// What a write in this program leaves behind: the images it was to write named in
// its facts, and, for a station's child (`--result-file`), its report to the station.
#pragma once
#include <string>

#include "settings.h"
#include "write_facts.h"

// The images this write uses, named in full, with the SHA-256 of their bytes: of
// the images as read for the write when given, else the hash the facts hold
// already (the engine's read), else of the files read now.
void NoteImages(const WriterSettings& settings, WriteFacts& facts, const FirmwareImage* flash = nullptr,
                const FirmwareImage* eeprom = nullptr);

// Ends the write with StatusWithRecord, leaving the report of its facts in
// resultFile when one is named; the status.
int EndWrite(const std::string& resultFile, const WriteFacts& facts);
