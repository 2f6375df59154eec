// What the runner reports of what it stored: the chunks avrdude printed as output,
// and the progress's position and the log's text once per chunk.
#include "run_output.h"

namespace run_output {
// Once per chunk read. The log goes whole the first time in a run (its view was
// blanked, and an earlier pass's text comes first) and after old text was dropped;
// otherwise only what is new, which costs the same whatever came before. Notes
// posted meanwhile go in first, where the output has no line open.
void ShowProgress(RunProgress& progress, RunState& run) {
    const LogBufferData& LogBuffer = run.r.LogBuffer;
    if (!RowOpen(run) && (LogBuffer.length == 0 || LogBuffer.text[LogBuffer.length - 1] == '\n'))
        TakePosted(progress, run);
    if (run.barDue) {
        progress.Advance(run.sweep ? run.readMarks : run.r.MarkCounter);
        run.barDue = false;
    }
    const std::string_view text(LogBuffer.text, LogBuffer.length);
    if (!run.viewFilled || run.dropped)
        progress.Log(text, LogChange::Replaced);
    else if (LogBuffer.length > run.shownLength)
        progress.Log(text.substr(run.shownLength), LogChange::Appended);
    else
        return;
    run.viewFilled = true;
    run.dropped = false;
    run.shownLength = LogBuffer.length;
}

// A note posted meanwhile goes in right after the first line that ends with no
// progress row open, in the middle of the chunk if need be; the stream gets the
// chunk around it, and the evidence only the programmer's bytes.
void Take(const char* chunk, ptrdiff_t size, RunProgress& progress, RunState& run) {
    ptrdiff_t used = 0, passed = 0;
    const auto passOn = [&] {
        if (used > passed) {
            const std::string_view part(chunk + passed, static_cast<size_t>(used - passed));
            run.r.output.Feed(part);
            progress.Output(part);
            passed = used;
        }
    };
    while (used < size && !run.finished) {
        const char c = chunk[used++];
        StoreByte(c, run);
        if (c == '\n' && !RowOpen(run) && run.r.posted.waiting.load(std::memory_order_relaxed)) {
            passOn();
            TakePosted(progress, run);
        }
    }
    passOn();
}
} // namespace run_output
