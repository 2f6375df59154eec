// The station's lines for people: each printed line, and on a terminal one status
// line per running board kept below everything printed so far.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

class StationView {
public:
    explicit StationView(FILE* out);

    FILE* Out() const { return out_; }
    bool Terminal() const { return terminal_; }

    // A line of its own, above the status lines.
    void Print(const std::string& line);
    // "kzbwriter: <text>" on standard error.
    void Error(const std::string& text);
    // A message in the batch mode's one style: "kzbwriter: <caption>: <text>".
    void Message(const std::string& caption, const std::string& text) { Error(caption + ": " + text); }
    // The status lines shown from now on (on a terminal; nothing elsewhere).
    void SetStatus(std::vector<std::string> lines);
    // Takes the status lines off the screen, for what ends the run.
    void ClearStatus();

private:
    void DrawStatus();

    FILE* out_;
    bool terminal_;
    int shown_ = 0; // status lines on the screen now
    std::vector<std::string> status_;
};
