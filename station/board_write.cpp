/*
 * Builds one board's outcome from the lines its child prints and, at the end, from its report
 * file. Take sorts each line by its prefix and updates the stage, percentage, serial number or
 * port. End must come after the last Take: it closes the open stage, reads the report and, when
 * that holds no record, falls back on the collected output.
 */
#include "board_write.h"

#include "protocol.h"
#include "result_codes.h"

namespace {
// rfind with position 0 can match only at the start, so the rest of a long line is not searched.
bool StartsWith(const std::string& s, std::string_view prefix) {
    return s.rfind(prefix, 0) == 0;
}
} // namespace

BoardWrite::Line BoardWrite::Take(const std::string& line) {
    outcome.printed += line + "\n";
    if (line == protocol::kRestartLine || StartsWith(line, protocol::kStageLine)) {
        // Comes before stage is overwritten, because EndStage files the elapsed time under the old
        // name.
        EndStage();
        const bool restart = line == protocol::kRestartLine;
        stage = restart ? std::string() : line.substr(protocol::kStageLine.size());
        return restart ? Line::Restart : Line::Stage;
    }
    // The number is the board's from now on, whatever ends its write.
    if (StartsWith(line, protocol::kSerialLine)) {
        const std::string number = line.substr(protocol::kSerialLine.size());
        // At most 11 digits and nothing else, so std::stoll cannot throw; other text leaves
        // serialNumber as it was.
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos && number.size() < 12)
            outcome.facts.serialNumber = std::stoll(number);
        return Line::Other;
    }
    if (StartsWith(line, protocol::kProgressLine)) {
        percent = std::atoi(line.c_str() + protocol::kProgressLine.size());
        return Line::Progress;
    }
    // The write chose its port from its settings file: from now on its lines carry it.
    if (int n = 0; port == 0 && ParsePortLine(line, n, outcome.facts.device)) {
        outcome.facts.port = n;
        return Line::Port;
    }
    return Line::Other;
}

// An empty stage, as after a restart line, adds no entry but still moves stageStart, so the gap
// before the next stage counts towards none.
void BoardWrite::EndStage() {
    const auto now = Clock::now();
    if (!stage.empty())
        outcome.facts.stages.emplace_back(stage, std::chrono::duration<double>(now - stageStart).count());
    stageStart = now;
}

bool BoardWrite::End(int exitStatus) {
    running = false;
    EndStage();
    outcome.exitStatus = exitStatus;
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto report = ReadReport(resultFile);
    if (report)
        TakeReport(*report, outcome);
    // A report with an empty record has still gone through TakeReport, but the result is false and
    // its exit status and output are replaced below.
    if (report && !report->record.empty())
        return true;
    // What the station saw of a write that ended before it made its record (stopped
    // by a signal, or never started): its status tells no more.
    WriteFacts& f = outcome.facts;
    f.exitStatus = exitStatus;
    f.output = outcome.printed;
    // A status above 128, such as the 130 that shells give for SIGINT, leaves resultCode as it
    // stands.
    if (exitStatus <= 128)
        f.resultCode = result_code::kInternalError;
    if (f.message.empty())
        f.message = outcome.result;
    return false;
}

std::vector<std::string> ChildArguments(const std::string& program, const StationOptions& options, int port,
                                        const std::string& device, const std::string& resultFile,
                                        const std::string& recordId) {
    std::vector<std::string> args{program, "--batch"};
    args.insert(args.end(), options.passThrough.begin(), options.passThrough.end());
    if (port > 0)
        args.push_back("--port=" + std::to_string(port));
    if (!device.empty())
        args.push_back("--device=" + device);
    args.push_back(std::string(protocol::kResultFileOption) + "=" + resultFile);
    args.push_back(std::string(protocol::kRecordIdOption) + "=" + recordId);
    return args;
}
