// Stand-ins for the two peers of a write: a pty board that answers the handshake,
// and a shell script that prints and exits like avrdude. Shared by the write-sequence
// tests on fake controls and on the real window.
#pragma once
#include <unistd.h>

#include <fstream>
#include <initializer_list>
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

// An Intel HEX image of 16 data bytes (0x00 to 0x0F), good for either memory.
constexpr const char* kImage16 = ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";

// Writes kImage16 under each name in dir and makes dir the current directory while
// it lives, so that the settings' relative image names find them.
class ImagesIn {
public:
    ImagesIn(const std::string& dir, std::initializer_list<std::string> names) {
        for (const std::string& name : names)
            std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc) << kImage16;
        char here[4096];
        if (getcwd(here, sizeof here) != nullptr)
            previous_ = here;
        [[maybe_unused]] const int rc = chdir(dir.c_str());
    }
    ~ImagesIn() {
        if (!previous_.empty())
            [[maybe_unused]] const int rc = chdir(previous_.c_str());
    }
    ImagesIn(const ImagesIn&) = delete;
    ImagesIn& operator=(const ImagesIn&) = delete;

private:
    std::string previous_;
};

// avrdude 7.1's lines of a whole write and read-back of kImage16, as shell code
// for a stand-in; $mem names the memory.
constexpr const char* kWrittenLines = R"(
printf 'Writing | '
i=0; while [ $i -lt 50 ]; do printf '#'; i=$((i+1)); done
printf ' | 100%% 0.10s\n\navrdude: 16 bytes of %s written\n' "$mem"
printf 'avrdude: 16 bytes of %s verified\n\n' "$mem")";

// Put at bin/avrdude: records its arguments (one line per run in args.log beside
// bin/) and, for each file it is to write, a copy of the file (written-<memory>.hex)
// with the modes of the file and its folder (modes.log); prints the log of a write
// of kImage16 with a 50-mark progress row and exits with $FLASH_EXIT or
// $EEPROM_EXIT, depending on the memory it is asked to write; $PROGRAMMER_SLEEP
// seconds pass before its progress row.
inline const std::string kProgrammer = std::string(R"sh(
here="$(dirname "$0")/.."
echo "$@" >> "$here/args.log"
prev=
for a in "$@"; do
    if [ "$prev" = -U ]; then
        case "$a" in *:w:*)
            f=${a#*:w:}; f=${f%:i}
            cp "$f" "$here/written-${a%%:*}.hex"
            echo "$(stat -c %a "$f") $(stat -c %a "$(dirname "$f")")" >> "$here/modes.log" ;;
        esac
    fi
    prev=$a
done
case "$*" in *flash:w:*) code=$FLASH_EXIT; mem=flash ;; *) code=$EEPROM_EXIT; mem=eeprom ;; esac
printf 'avrdude: AVR device initialized\n\n'
sleep "${PROGRAMMER_SLEEP:-0}")sh") + kWrittenLines + R"(
printf 'avrdude done.  Thank you.\n\n'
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
