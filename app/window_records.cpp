#include "window_records.h"

#include <filesystem>

#include "msgbox.h"
#include "start_path.h"
#include "string_table.h"
#include "text.h"
#include "timestamps.h"

namespace {
RecordsChoice& WindowChoice() {
    static RecordsChoice choice;
    return choice;
}
} // namespace

void UseRecordsInWindow(const RecordsChoice& choice) {
    WindowChoice() = choice;
}

void RecordingStage::SetText(std::string_view text) {
    const auto now = std::chrono::steady_clock::now();
    // The new text closes the stage before it: "A" set at 0 s and "B" at 2 s stores A with 2 s. An
    // empty text closes a stage and opens none.
    if (!stage_.empty())
        stages_.emplace_back(stage_, std::chrono::duration<double>(now - since_).count());
    stage_ = text;
    since_ = now;
    shown_.SetText(text);
}

void RecordingStage::Restart() {
    stages_.clear();
    stage_.clear();
}

std::vector<std::pair<std::string, double>> RecordingStage::Stages() {
    std::vector<std::pair<std::string, double>> stages = stages_;
    if (!stage_.empty()) // the stage shown as the write ends (the board's restart)
        stages.emplace_back(stage_, std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count());
    return stages;
}

void WindowRecords::Started(int port, const std::string& device) {
    facts_ = {};
    facts_.port = port;
    facts_.device = device;
    log_.output.clear();
    stage_.Restart();
    facts_.startedAt = NowIso8601Ms();
    PrepareRecord(WindowChoice());
}

// A record that cannot be kept is said on standard error, in the log view and in a message.
void WindowRecords::Ended(const WriteOutcome& outcome) {
    if (std::error_code ec; std::filesystem::is_regular_file(settings_.SettingsPath, ec))
        facts_.settingsFile = MakeAbsolute(settings_.SettingsPath);
    NoteOutcome(outcome, facts_); // the hashes of the images as the engine read them
    NoteImages(settings_, facts_);
    facts_.exitStatus = ExitStatusOf(outcome.error);
    facts_.output = log_.output;
    facts_.stages = stage_.Stages();
    WriteRecord record = RecordOfWrite(facts_);
    // Said on standard error too, as the batch mode says it.
    const Result<RecordKept> kept = KeepRecord(WindowChoice(), record, stderr);
    facts_.recordKept = KeptOf(kept);
    if (!kept) {
        const std::string reason = EscapeControls(kept.Reason());
        const std::string text = std::string(LoadUiText(UiText::RecordNotKept)) + (reason.empty() ? "" : ": " + reason);
        log_.Append("\n" + text + "\n");
        MessageBox(text, "Error!!");
    }
}
