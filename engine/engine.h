// The write engine's run of one job, for the engine's own sources: the passes,
// the connection checks and the restart (write_engine.cpp), what is checked and
// made before the board is touched (engine_prepare.cpp), the reads and comparisons
// (engine_reads.cpp), and the writes (engine_writes.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board_line.h"
#include "changed_pages.h"
#include "job_options.h"
#include "run_judge.h"
#include "runner.h"
#include "scratch_files.h"
#include "write_job.h"
#include "write_observer.h"

namespace engine_detail {
constexpr int32_t kRestartDrainMs = 100;
constexpr uint32_t kAfterEnterMs = 500; // the board's firmware hands over to its loader
constexpr uint32_t kAfterLeaveMs = 500;

constexpr const char* kCaptionError = "Error!!";
constexpr const char* kConnectError = "Connect Error!!";
constexpr const char* kWriteError = "Write Error!!";
constexpr const char* kWriteErrorCaption = "ERROR!!";
constexpr const char* kSuccessCaption = "SUCCESS";
constexpr const char* kSettingsErrorCaption = "Settings Error";
constexpr const char* kReadErrorCaption = "Read Error!!";
constexpr const char* kVerifyErrorCaption = "Verify Error!!";
constexpr const char* kDiffers = "the board differs from the images";
constexpr const char* kDiffersCaption = "DIFFERS";
constexpr const char* kEqual = "the board holds the images";
constexpr const char* kEqualCaption = "VERIFIED";
constexpr const char* kRead = "the board was read";
constexpr const char* kSerialNumberCaption = "Serial Number Error!!";

inline std::string ComName(int port) { return "COM" + std::to_string(port); }

// A text of the settings as the zero-terminated string it is: up to its first NUL.
inline std::string Text(const std::string& s) { return s.c_str(); }

inline bool EndsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && std::string_view(s).substr(s.size() - tail.size()) == tail;
}

inline std::string NameOf(Memory memory) { return RowOf(memory).shownName; }

// The file in the private folder that avrdude writes a read of the board into,
// before the program puts it in place as target (raw bytes for a ".bin" target).
inline std::string ReadFileName(Memory memory, const std::string& target) {
    return std::string(memory == Memory::Flash ? "read-flash" : "read-eeprom") + (EndsWith(target, ".bin") ? ".bin" : ".hex");
}


// One run of a job. Each pass starts with its errors cleared and ends when it has
// shown one; the run's outcome keeps the first.
class Engine {
public:
    Engine(const WriteJob& job, RunLog& log, WriteObserver& observer, BoardLine& line)
        : job_(job), log_(log), o_(observer), line_(line) {
        out_.progress = job.startProgress;
    }

    WriteOutcome Run();

private:
    enum class Kind { Flash, Eeprom, EepromAfterFlash, Check };

    // The passes, the line and the restart (write_engine.cpp).
    bool RunPass(Kind kind);
    void RunPasses();
    void Say(std::string_view text, std::string_view caption);
    void ShowError(PassError error, const std::string& text, const char* caption);
    void ShowPortOpenError();
    void SetProgress(int32_t value);
    void Note(const std::string& line) { AddLogNote(line, log_, o_); }
    void NoteOptions(const CheckedOptions& options, const char* key);
    bool Ready();
    int RunAvrdude(const std::vector<std::string>& args, std::vector<std::string> named);
    bool HoldPort();
    void ReleasePort();
    bool CheckConnection(bool advance);
    bool LineGone();
    void NoteAdapter();
    long RoundTripsOfJob() const;
    bool PrepareWrite();
    void RestartBoard(Kind kind);
    // What is checked before the board is touched (engine_prepare.cpp): the images,
    // avrdude to run, the private folder with every file the run needs, the files
    // of the reads.
    bool ReadImages();
    const FirmwareImage& ImageOf(Memory memory) const { return memory == Memory::Flash ? flash_ : eeprom_; }
    bool CheckBeforeTheBoard();
    bool FindAvrdude();
    bool PrepareScratch();
    bool WriteCopy(Memory memory);
    std::string CopyOf(Memory memory) const { return memory == Memory::Flash ? flashCopy_ : eepromCopy_; }
    // A file of the program's for avrdude that could not be written: before anything
    // was written to the board, the image's File Error; after, a write failure.
    void ShowScratchError(const std::string& file, const std::string& reason);
    std::string WrittenSoFar() const;
    // The reads into files and the comparisons (engine_reads.cpp).
    bool RunReads();
    bool ReadMemory(Memory memory, const std::string& target);
    void RunVerify();
    // The writes (engine_writes.cpp): the flash pass's run, reading the EEPROM too
    // when its pass follows; the EEPROM pass, which writes only the pages the board
    // lacks and has avrdude compare the whole image.
    void WriteFlash(bool readEepromToo);
    void WriteChangedFlash(bool readEepromToo);
    void WriteEeprom();
    RunJudgement TakeBoardRead(Memory memory, const std::string& path, int result);
    void FailRead(const RunJudgement& read);
    bool JudgeWrite(Memory memory, int result, const PassExpectation& expected, size_t heldBytes);
    OptionWords WordsWith(OptionWords words, const char* word) const;
    // The file avrdude compares the memory with after writing changed's pages: the
    // image's copy when the pages hold nothing else; empty after its message.
    std::string ComparisonFile(Memory memory, const ChangedPages& changed, size_t& compared);
    std::string PagesFile(Memory memory, const ChangedPages& changed);

    const WriteJob& job_;
    RunLog& log_;
    WriteObserver& o_;
    BoardLine& line_;
    WriteOutcome out_;
    RunOptions options_;     // each run's options, as checked
    bool errorFlag_ = false; // set by every message of the running pass
    bool checked_ = false;   // a connection check found the loader since avrdude last ran
    bool lost_ = false;      // a check before a further run of the pass found no loader
    bool imagesRead_ = false;
    FirmwareImage flash_, eeprom_; // as read once, and checked
    ScratchFiles scratch_;
    std::string flashCopy_, eepromCopy_; // the program's copies that avrdude reads
    size_t flashCopyBytes_ = 0, eepromCopyBytes_ = 0; // their sizes
    // The board's memories as a read of this run found them, whole; empty: not read.
    std::vector<uint8_t> boardFlash_, boardEeprom_;
    // The EEPROM as read still tells what the board holds: no connection check since
    // found the firmware running (which may write its EEPROM as it starts).
    bool boardEepromFresh_ = false;
    bool readsDone_ = false;
    bool prepared_ = false;
    std::string lineLost_; // what became of the board's line once it went away
    bool adapterNoted_ = false;
    bool wrote_ = false; // a run of avrdude that writes the board has begun
};

} // namespace engine_detail
