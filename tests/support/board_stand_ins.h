// Stand-ins for the two peers of a write: a pty board that answers the handshake,
// and a shell script that prints and exits like avrdude. Shared by the write-sequence
// tests on fake controls and on the real window.
#pragma once
#include <fstream>
#include <string>
#include <vector>

#include "pty_board.h"

namespace stand_in {
const PtyBoard::Bytes kProbe = {0x41, 0x00};
const PtyBoard::Bytes kSignOn = {0x0A, 0x31, 0x20};
const PtyBoard::Bytes kSignOnReply = {0x14, 'A', 'V', 'R', ' ', 'S', 'T', 'K', 0x10};

// What runs on the board: firmware that hands over to its loader, the loader alone,
// nothing, firmware whose loader never answers, or no device at all.
enum class Board { Firmware, LoaderOnly, Silent, NoLoader, NoPort };

// Scripts the pty's answers. The rules are stateless: the firmware answers every
// probe, the loader every sign-on, whatever came before.
inline void Play(PtyBoard& pty, Board board) {
    if (board == Board::Firmware || board == Board::NoLoader)
        pty.OnReceive(kProbe, {0x07});
    if (board == Board::Firmware || board == Board::LoaderOnly)
        pty.OnReceive(kSignOn, kSignOnReply);
}

// How a write is started: the write button, or one of the hidden pass buttons.
enum class Start { Complete, FlashOnly, EepromOnly };

// The message boxes a write can show, as "caption|first line of the text".
const std::string kSuccess = "SUCCESS|KZBの書き換えが正常に終了しました！";
const std::string kConnect = "Error!!|Connect Error!!";
const std::string kPortOpen = "Error!!|COM Port Open error!!";
const std::string kWriteError = "ERROR!!|Write Error!!";

// Put at bin/avrdude: records its arguments (one line per run in args.log beside
// bin/), prints a log with a 50-mark progress row and exits with $FLASH_EXIT or
// $EEPROM_EXIT, depending on the memory it is asked to write.
constexpr const char* kProgrammer = R"(
echo "$@" >> "$(dirname "$0")/../args.log"
case "$*" in *flash:w:*) code=$FLASH_EXIT ;; *) code=$EEPROM_EXIT ;; esac
printf 'avrdude: AVR device initialized\n\nWriting | '
i=0; while [ $i -lt 50 ]; do printf '#'; i=$((i+1)); done
printf ' | 100%% 0.10s\n\navrdude done.  Thank you.\n\n'
exit $code)";

// The argument lines of every run so far, from the directory that holds bin/.
inline std::vector<std::string> ProgrammerRuns(const std::string& dir) {
    std::vector<std::string> runs;
    std::ifstream log(dir + "/args.log");
    for (std::string line; std::getline(log, line);)
        runs.push_back(line);
    return runs;
}
} // namespace stand_in
