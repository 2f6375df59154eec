#include "write_report.h"

#include <cstdio>

#include "image_file.h"
#include "protocol.h"
#include "start_path.h"

void NoteImages(const WriterSettings& settings, WriteFacts& facts, const FirmwareImage* flash,
                const FirmwareImage* eeprom) {
    facts.flashFile = MakeAbsolute(settings.FLUSH_FILE);
    facts.eepromFile = MakeAbsolute(settings.EEPROM_FILE);
    if (flash != nullptr)
        facts.flashSha256 = flash->sha256;
    else if (facts.flashSha256.empty())
        facts.flashSha256 = FileSha256(facts.flashFile);
    if (eeprom != nullptr)
        facts.eepromSha256 = eeprom->sha256;
    else if (facts.eepromSha256.empty())
        facts.eepromSha256 = FileSha256(facts.eepromFile);
}

int EndWrite(const std::string& resultFile, const WriteFacts& facts) {
    if (!resultFile.empty())
        if (const Result<void> written = WriteReport(resultFile, facts); !written)
            std::fprintf(stderr, "kzbwriter: cannot write the report to %s: %s\n", resultFile.c_str(),
                         written.Reason().c_str());
    return StatusWithRecord(facts);
}
