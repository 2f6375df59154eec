// One board of a station run: its write as a child `kzbwriter --batch`, what the
// station reads of the child's lines, and the board's outcome once the child ended.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "board_child.h"
#include "records.h"
#include "station_options.h"

struct BoardWrite {
    using Clock = std::chrono::steady_clock;

    // What a line of the write's output was to the station.
    enum class Line { Stage, Restart, Progress, Port, Other };

    int port = 0; // 0: the one the write chooses from its settings file
    BoardOutcome outcome;
    BoardChild child;
    std::string resultFile;
    Clock::time_point start, stageStart;
    std::string stage;
    int percent = 0;
    bool running = false;

    // Takes one line the write printed: a stage ends and the next begins, the
    // progress moves, the port it chose is named; every line goes into the
    // outcome's output.
    Line Take(const std::string& line);
    // The stage shown now has ended; its time goes into the outcome.
    void EndStage();
    // The child ended with exitStatus: its report, if it left one, becomes the
    // outcome's facts. False when it left none (the station must keep its record).
    bool End(int exitStatus);
};

// The command line of the board's child: the station's options passed through, the
// board's port and device, where its report goes and its record's id.
std::vector<std::string> ChildArguments(const std::string& program, const StationOptions& options, int port,
                                        const std::string& device, const std::string& resultFile,
                                        const std::string& recordId);
