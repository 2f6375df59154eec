// The options of a single batch write that a station hands to the write of each
// of its boards.
#include "command_line.h"
#include "option_table.h"

using namespace option_table;

std::vector<std::string> ChildOptions(const CommandLine& line) {
    std::vector<std::string> words;
    auto add = [&](Id id, const std::string& value = {}) {
        words.push_back(Dashed(RowOf(id)) + (value.empty() ? "" : "=" + value));
    };
    if (!line.ini.empty())
        add(Id::Ini, line.ini);
    if (!line.flash.empty())
        add(Id::Flash, line.flash);
    if (!line.eeprom.empty())
        add(Id::Eeprom, line.eeprom);
    if (!line.lang.empty())
        add(Id::Lang, line.lang);
    if (line.pass == Pass::FlashOnly)
        add(Id::FlashOnly);
    if (line.pass == Pass::EepromOnly)
        add(Id::EepromOnly);
    if (line.verify == Verify::On)
        add(Id::Verify);
    if (line.verify == Verify::Off)
        add(Id::NoVerify);
    if (line.verifyOnly)
        add(Id::VerifyOnly);
    if (line.changedOnly)
        add(Id::ChangedOnly);
    if (!line.readFlash.empty())
        add(Id::ReadFlash, line.readFlash);
    if (!line.readEeprom.empty())
        add(Id::ReadEeprom, line.readEeprom);
    if (line.write)
        add(Id::Write);
    if (line.serialAt)
        add(Id::SerialAt, std::to_string(*line.serialAt));
    if (line.serialFirst)
        add(Id::SerialFirst, std::to_string(*line.serialFirst));
    // The records' location (a server's URI may hold a password) goes to a child
    // in its environment, never on its command line, which every user may read.
    if (line.noRecords)
        add(Id::NoRecords);
    if (!line.station.empty())
        add(Id::Station, line.station);
    if (!line.operatorName.empty())
        add(Id::Operator, line.operatorName);
    if (!line.path.empty())
        words.push_back(line.path);
    return words;
}
