// Whether a file can be a settings file. Settings files come from many hands (no
// sections, comments, CRLF, Shift-JIS, UTF-16 with its BOM), so only files that are
// clearly something else are refused: Intel HEX firmware images and binary files.
#pragma once
#include <string>
#include <string_view>

#include "result.h"

enum class FileKind { Settings, FirmwareImage, Binary };

// The kind of a file's opening bytes (the first few KiB are enough).
FileKind KindOfSettingsText(std::string_view bytes);

// The kind of the file at path; Settings when it cannot be read (reading it is
// checked elsewhere).
FileKind KindOfSettingsFile(const std::string& path);

// Whether a file of that kind serves as a settings file; why not: "new.hex is a
// firmware image, not a settings file; to write it, use --flash new.hex" (name as
// the user wrote it).
Result<void> CheckSettingsKind(const std::string& name, FileKind kind);
