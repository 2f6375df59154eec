// What the engine shows, for the tests that run it on a scripted line: the stages,
// each avrdude run and each message's caption, into the same list as the line's
// steps.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "board_stand_ins.h"
#include "script_dir.h"
#include "write_observer.h"

class Steps : public WriteObserver {
public:
    explicit Steps(std::vector<std::string>& events) : events_(events) {}
    void Stage(std::string_view text) override { events_.push_back("stage " + std::string(text)); }
    void Progress(int) override {}
    void Begin(int) override { events_.push_back("avrdude"); } // each run begins its progress
    void Advance(int) override {}
    void Log(std::string_view, LogChange) override {}
    void Output(std::string_view) override {}
    void Note(std::string_view) override {}
    void Message(std::string_view, std::string_view caption) override {
        events_.push_back("message " + std::string(caption));
    }

private:
    std::vector<std::string>& events_;
};


// A scratch folder with the default settings' images in it (the current folder
// while it lives) and a stand-in avrdude first on PATH.
struct StandInFolder {
    explicit StandInFolder(const std::string& script) { dir.WriteScript("bin/avrdude", script); }
    ScriptDir dir;
    PathGuard path{dir / "bin"};
    stand_in::ImagesIn images{dir.Path(), {"kzb7_flush_20070412_1.hex", "kzb7_eeprom_20070412_1.hex"}};
};
