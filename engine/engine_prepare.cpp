// What the engine checks and makes before the board is touched: the images read
// once and checked, avrdude found, and every private file a run gives avrdude or
// has it write.
#include <string>
#include <utility>
#include <vector>

#include "directories.h"
#include "engine.h"
#include "files.h"
#include "ihex.h"
#include "process.h"
#include "settings.h"

namespace engine_detail {
// Both images, read once and checked before anything goes to the board: avrdude
// erases the flash before it finds out that its file is bad, and what is written
// must be what was checked, whatever becomes of the files meanwhile.
bool Engine::ReadImages() {
    if (imagesRead_)
        return true;
    for (Memory memory : {Memory::Flash, Memory::Eeprom}) {
        const bool flash = memory == Memory::Flash;
        FirmwareImage& image = flash ? flash_ : eeprom_;
        const std::optional<FirmwareImage>& given = flash ? job_.flashImage : job_.eepromImage;
        const std::string name = Text(flash ? job_.flashFile : job_.eepromFile);
        if (given) {
            image = *given;
        } else if (Result<FirmwareImage> read = ReadFirmwareImage(name, memory); read) {
            image = std::move(*read);
        } else {
            ShowError(PassError::File, ImageErrorText(name, read.Reason()), kCaptionError);
            return false;
        }
        if (const Result<> fits = flash ? CheckBootSection(image, job_.bootStart) : Result<>(); !fits) {
            ShowError(PassError::File, ImageErrorText(image.path, fits.Reason()), kCaptionError);
            return false;
        }
    }
    imagesRead_ = true;
    out_.flashSha256 = flash_.sha256;
    out_.eepromSha256 = eeprom_.sha256;
    return true;
}

// avrdude, found and runnable before the board is touched: without it the board
// would be brought into its loader and left there.
bool Engine::FindAvrdude() {
    const std::string avrdude = FindProgram("avrdude");
    const Result<> runnable = avrdude.empty() ? Result<>() : ProgramRunnable(avrdude);
    if (!avrdude.empty() && runnable)
        return true;
    out_.programmerMissing = true;
    if (avrdude.empty())
        Note(ProgrammerNotFoundText("avrdude"));
    else
        Note(avrdude + " cannot be run: " + runnable.Reason() +
             ". Install avrdude again with: sudo apt-get install --reinstall avrdude");
    ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
    return false;
}

// The program's own copy of the image as it was read and checked, as plain Intel
// HEX for avrdude, written into its reserved file (again after the EEPROM's bytes
// changed). False after its message.
bool Engine::WriteCopy(Memory memory) {
    const bool flash = memory == Memory::Flash;
    std::string& copy = flash ? flashCopy_ : eepromCopy_;
    const bool first = copy.empty();
    const FirmwareImage& image = ImageOf(memory);
    const std::string text = intelhex::FormatIntelHex(image.bytes, image.given);
    const Result<std::string> written = scratch_.Write(flash ? "flash.hex" : "eeprom.hex", text);
    copy = written ? *written : std::string();
    (flash ? flashCopyBytes_ : eepromCopyBytes_) = text.size();
    if (!written) {
        ShowScratchError(image.path, written.Reason());
        return false;
    }
    if (first && !image.foundAs.empty())
        Note(ImageFoundAsNote(image, memory));
    if (first)
        Note("avrdude is given the program's copy of " + image.path + " as it was read and checked (" +
             std::to_string(image.dataBytes) + " data bytes, SHA-256 " + image.sha256 + "): " + copy);
    return true;
}

// Every file the run gives avrdude or has it write is made now, before the board is
// touched, in a private folder that nobody else can replace: the copies of the
// images, and room for the reads, the pages to write and their comparisons.
bool Engine::PrepareScratch() {
    const bool writesFlash = WritesMemory(job_.passes, Memory::Flash);
    const bool writesEeprom = WritesMemory(job_.passes, Memory::Eeprom);
    const bool comparesFlash = job_.verifyOnly && job_.verifyFlash,
               comparesEeprom = job_.verifyOnly && job_.verifyEeprom;
    const bool flashCopy = writesFlash || comparesFlash, eepromCopy = writesEeprom || comparesEeprom;
    // The name the File Error gives: the first image the run uses, else the first read's file.
    const std::string named = flashCopy                 ? flash_.path
                              : eepromCopy              ? eeprom_.path
                              : !job_.readFlash.empty() ? job_.readFlash
                                                        : job_.readEeprom;
    if (const Result<> open = scratch_.Open(); !open) {
        ShowScratchError(named, open.Reason());
        return false;
    }
    if ((flashCopy && !WriteCopy(Memory::Flash)) || (eepromCopy && !WriteCopy(Memory::Eeprom)))
        return false;
    std::vector<std::pair<std::string, size_t>> room;
    if (writesEeprom)
        room.insert(room.end(),
                    {{"board-eeprom.bin", kEepromBytes},
                     {"eeprom-changes.hex", LargestHexBytes(Memory::Eeprom)},
                     {"eeprom-compared.hex", eepromCopyBytes_ + LargestHexBytes(Memory::Eeprom)}});
    if (writesFlash && job_.changedOnly)
        room.insert(room.end(), {{"board-flash.bin", kFlashBytes},
                                 {"flash-changes.hex", LargestHexBytes(Memory::Flash)},
                                 {"flash-compared.hex", flashCopyBytes_ + LargestHexBytes(Memory::Flash)}});
    for (const auto& [memory, target] :
         {std::pair{Memory::Flash, &job_.readFlash}, std::pair{Memory::Eeprom, &job_.readEeprom}})
        if (!target->empty())
            room.emplace_back(ReadFileName(memory, *target),
                              EndsWith(*target, ".bin") ? MemoryBytes(memory) : LargestHexBytes(memory));
    for (const auto& [name, bytes] : room)
        if (const Result<std::string> reserved = scratch_.Reserve(name, bytes); !reserved) {
            ShowScratchError(named, reserved.Reason());
            return false;
        }
    return true;
}

// What the program can know before the board is touched, it checks first: avrdude,
// the folder of its private files with room for all of them, the files the reads
// go into. (The images and the settings' options are checked before this; the
// records location as the program starts.)
bool Engine::CheckBeforeTheBoard() {
    if (!FindAvrdude() || !PrepareScratch())
        return false;
    for (const std::string* target : {&job_.readFlash, &job_.readEeprom})
        if (const Result<void> fit = target->empty() ? Done() : CheckTarget(*target); !fit) {
            ShowError(PassError::File, ImageErrorText(*target, fit.Reason() + "; the board was not read"),
                      kCaptionError);
            return false;
        }
    return true;
}

// What the run has written to the board so far, for a write that stops after it
// began: "the flash was written; the EEPROM was not".
std::string Engine::WrittenSoFar() const {
    const PassEvidence& flash = out_.evidence.flash;
    const PassEvidence& eeprom = out_.evidence.eeprom;
    const auto said = [](const PassEvidence& pass, const char* name) {
        return std::string("the ") + name +
               (pass.ran && pass.Written() ? " was written"
                : pass.ran                 ? " may be half-written"
                                           : " was not");
    };
    return said(flash, "flash") + "; " + said(eeprom, "EEPROM");
}

void Engine::ShowScratchError(const std::string& file, const std::string& reason) {
    const std::string where = TemporaryFolder();
    std::string why = reason.rfind(where + ": ", 0) == 0 || reason.rfind(scratch_.Folder() + ": ", 0) == 0
                          ? reason
                          : where + ": " + reason;
    if (reason.find("other user") != std::string::npos)
        why += ", who could put files of their own in the place of the program's; set TMPDIR to a folder of "
               "your own";
    if (!wrote_) {
        ShowError(PassError::File,
                  ImageErrorText(file, "the program's private files for avrdude cannot be written in " + why),
                  kCaptionError);
        return;
    }
    out_.privateFilesFailed = true;
    Note("the program's file for avrdude cannot be written in " + why + ": " + WrittenSoFar() +
         ". Write the board again.");
    o_.Log(log_.Text(), LogChange::Replaced);
    ShowError(PassError::Programmer, kWriteError, kWriteErrorCaption);
}
} // namespace engine_detail
