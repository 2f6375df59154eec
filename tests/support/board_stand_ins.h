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

// Scripts the pty's answers. The firmware answers every probe, the loader every
// sign-on; a board with both runs one of them at a time: "#" hands over to the
// loader, "!" back to the firmware, as the real board does.
inline void Play(PtyBoard& pty, Board board) {
    constexpr int kFirmware = 0, kLoader = 1;
    if (board == Board::Firmware) {
        pty.OnReceive(kProbe, {0x07}, 0, kFirmware);
        pty.OnReceive(kSignOn, kSignOnReply, 0, kLoader);
        pty.SwitchOn('#', kLoader);
        pty.SwitchOn('!', kFirmware);
        return;
    }
    if (board == Board::NoLoader)
        pty.OnReceive(kProbe, {0x07});
    if (board == Board::LoaderOnly)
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

// Put at bin/avrdude: records its arguments (one line per run in args.log beside
// bin/) and does each -U operation in order as avrdude 7.1 prints it: a read
// saves an erased memory (0xFF bytes) into its file; a write prints the lines of a
// write and read-back of kImage16 (50-mark row) and keeps a copy of the file it was
// given (written-<memory>.hex) with the modes of the file and its folder
// (modes.log); a comparison prints the lines of 16 bytes verified. It exits with
// $FLASH_EXIT when it writes the flash, $EEPROM_EXIT when it writes the EEPROM, 0
// otherwise; $PROGRAMMER_SLEEP seconds pass before its first progress row.
inline const std::string kProgrammer = std::string(R"sh(
here="$(dirname "$0")/.."
echo "$@" >> "$here/args.log"
printf 'avrdude: AVR device initialized\n\n'
sleep "${PROGRAMMER_SLEEP:-0}"
code=0
prev=
for a in "$@"; do
    if [ "$prev" = -U ]; then
        mem=${a%%:*}; rest=${a#*:}; op=${rest%%:*}; f=${rest#*:}; f=${f%:[ir]}
        case "$op" in
        r)
            if [ "$mem" = flash ]; then size=131072; else size=4096; fi
            head -c $size /dev/zero | tr '\000' '\377' > "$f"
            printf 'avrdude: reading %s memory ...\n\nReading | ' "$mem"
            i=0; while [ $i -lt 50 ]; do printf '#'; i=$((i+1)); done
            printf ' | 100%% 0.01s\n\navrdude: writing output file %s\n' "$f" ;;
        w)
            cp "$f" "$here/written-$mem.hex"
            echo "$(stat -c %a "$f") $(stat -c %a "$(dirname "$f")")" >> "$here/modes.log"
            printf 'Writing | '
            i=0; while [ $i -lt 50 ]; do
                printf '#'; i=$((i+1))
                # ROW_SLEEP: seconds to stop halfway, the row open.
                if [ $i -eq 25 ] && [ -n "${ROW_SLEEP:-}" ]; then sleep "$ROW_SLEEP"; fi
            done
            printf ' | 100%% 0.10s\n\navrdude: 16 bytes of %s written\n' "$mem"
            printf 'avrdude: 16 bytes of %s verified\n\n' "$mem"
            if [ "$mem" = flash ]; then code=$FLASH_EXIT; else code=$EEPROM_EXIT; fi ;;
        v)
            printf 'avrdude: verifying %s memory against %s\navrdude: 16 bytes of %s verified\n' "$mem" "$f" "$mem" ;;
        esac
    fi
    prev=$a
done
printf 'avrdude done.  Thank you.\n\n'
exit $code)sh");

// The argument lines of every run so far, from the directory that holds bin/.
inline std::vector<std::string> ProgrammerRuns(const std::string& dir) {
    std::vector<std::string> runs;
    std::ifstream log(dir + "/args.log");
    for (std::string line; std::getline(log, line);)
        runs.push_back(line);
    return runs;
}
} // namespace stand_in
