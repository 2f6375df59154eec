#include "write_report.h"

#include <cstdio>
#include <cstring>

#include "image_file.h"
#include "protocol.h"
#include "start_path.h"

void NoteImages(const WriterSettings& settings, WriteFacts& facts, const FirmwareImage* flash,
                const FirmwareImage* eeprom) {
    facts.flashFile = MakeAbsolute(settings.FLUSH_FILE);
    facts.eepromFile = MakeAbsolute(settings.EEPROM_FILE);
    facts.flashSha256 = flash != nullptr ? flash->sha256 : FileSha256(facts.flashFile);
    facts.eepromSha256 = eeprom != nullptr ? eeprom->sha256 : FileSha256(facts.eepromFile);
}

int EndWrite(const std::string& resultFile, const WriteFacts& facts) {
    if (!resultFile.empty())
        if (const int rc = WriteReport(resultFile, facts); rc != 0)
            std::fprintf(stderr, "kzbwriter: cannot write the report to %s: %s\n", resultFile.c_str(),
                         std::strerror(rc));
    return StatusWithRecord(facts);
}
