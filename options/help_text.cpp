/*
 * Builds the two texts a user reads about the command line. UsageText is a fixed block, and
 * HelpText starts with it, adds a general paragraph, walks the rows of Options() in table order
 * and ends with the exit statuses. Wrapped lays out the headings and option rows. The fixed blocks
 * bypass it, so their line breaks are set by hand and have to be kept within 80 columns there.
 */
#include "command_line.h"
#include "option_table.h"

#include <string>
#include <utility>

using namespace option_table;

namespace {
constexpr size_t kHelpWidth = 80;
constexpr size_t kHelpColumn = 21; // where the help texts of the options begin

// Words wrapped to width, the first line after a prefix, the others indented.
std::string Wrapped(std::string prefix, const std::string& text, size_t indent) {
    std::string out;
    std::string current = std::move(prefix);
    // A prefix needs at least one blank before the help column. "  --read-eeprom FILE" has 20
    // characters and just fits in 21; "  --records-export FORMAT" has 25 and gets a line of its
    // own, as the resize below would cut it to 21.
    if (!current.empty() && current.size() + 1 > indent) { // the option's name fills its column
        out += current + "\n";
        current.clear();
    }
    current.resize(indent, ' ');
    bool empty = true;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        // Without this, at would become npos + 1, which is 0, and the loop would start over.
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // A line may fill exactly 80 columns. The first word of a line skips the test, so an
        // overlong word sticks out instead of leaving a blank line before it.
        if (!empty && current.size() + 1 + word.size() > kHelpWidth) {
            out += current + "\n";
            current.assign(indent, ' ');
            empty = true;
        }
        current += (empty ? "" : " ") + word;
        empty = false;
    }
    return out + current + "\n";
}
} // namespace

std::string UsageText() {
    return "Usage: kzbwriter [--ini FILE] [--flash FILE] [--eeprom FILE] [PATH]\n"
           "       kzbwriter --batch [OPTION]... [PATH]\n"
           "       kzbwriter --list-ports [--ini FILE] [--json]\n"
           "       kzbwriter --records-export csv|json [--since DATE] [--records URL]\n"
           "       kzbwriter --records-sync [--records URL]\n";
}

std::string HelpText() {
    std::string text = UsageText();
    text += "Rewrite the flash memory and the EEPROM of a KZB board over a serial port.\n"
            "Without --batch the window opens. The settings file is KZBWriter.ini in the\n"
            "current directory, and the image names in it are taken from there. PATH, a\n"
            "folder or a settings file, makes that folder the current directory; with a\n"
            "file, that file is the settings file.\n";
    for (const OptionRow& row : Options()) {
        // Headings have a null help too, so they must be handled before the test that skips hidden
        // options.
        if (row.id == Id::Heading) {
            text += "\n" + Wrapped("", row.name, 0);
            continue;
        }
        if (row.help == nullptr)
            continue;
        std::string left = "  ";
        if (row.shortName != 0)
            left += std::string("-") + row.shortName + ", ";
        left += Dashed(row);
        if (row.value != nullptr)
            left += std::string(" ") + row.value;
        text += Wrapped(left, row.help, kHelpColumn);
    }
    text += "\n"
            "Exit status: 0 success, 2 bad options or PATH, 3 image file error,\n"
            "4 port cannot be opened, 5 board does not answer, 6 avrdude failed,\n"
            "7 the window was asked for without a display (--batch needs none),\n"
            "8 a record could not be written to the --log file, 9 the board differs\n"
            "from the images (--verify-only), 10 the board was written but its record\n"
            "was not kept; --records-sync and --records-export: 1 the records cannot\n"
            "be reached or read; --records-sync: 11 the server refused records, set\n"
            "aside; --serial-at: 1 no serial number could be had for a board (it is\n"
            "not written);\n"
            "130, 143, 129 stopped by SIGINT, SIGTERM, SIGHUP (the board may be\n"
            "half-written); with several boards, the highest status of any board;\n"
            "the window ends with 255 when an image file is missing.\n";
    return text;
}
