#include "write_record.h"

#include <charconv>
#include <cstdio>
#include <variant>

#include "identity.h"
#include "language.h"
#include "string_table.h"
#include "text.h"
#include "timestamps.h"

namespace {

using Member = std::variant<std::string WriteRecord::*, bool WriteRecord::*, int WriteRecord::*,
                            std::optional<double> WriteRecord::*, std::optional<int64_t> WriteRecord::*,
                            std::optional<std::string> WriteRecord::*>;

// The member pointer's type picks the conversion in the visitors below, so it has to suit the
// column: the nullable columns point to optional members.
struct Field {
    Column column;
    Member member;
};

const std::vector<Field>& Fields() {
    using T = ColumnType;
    static const std::vector<Field> fields{
        {{"id", T::Uuid, false}, &WriteRecord::id},
        {{"started_at", T::Timestamp, false}, &WriteRecord::startedAt},
        {{"finished_at", T::Timestamp, false}, &WriteRecord::finishedAt},
        {{"station", T::Text, false}, &WriteRecord::station},
        {{"operator", T::Text, false}, &WriteRecord::operatorName},
        {{"host", T::Text, false}, &WriteRecord::host},
        {{"program_version", T::Text, false}, &WriteRecord::programVersion},
        {{"avrdude_version", T::Text, false}, &WriteRecord::avrdudeVersion},
        {{"port", T::Text, false}, &WriteRecord::port},
        {{"device", T::Text, false}, &WriteRecord::device},
        {{"usb_vendor", T::Text, false}, &WriteRecord::usbVendor},
        {{"usb_product", T::Text, false}, &WriteRecord::usbProduct},
        {{"usb_serial", T::Text, false}, &WriteRecord::usbSerial},
        {{"flash_file", T::Text, false}, &WriteRecord::flashFile},
        {{"eeprom_file", T::Text, false}, &WriteRecord::eepromFile},
        {{"flash_sha256", T::Text, false}, &WriteRecord::flashSha256},
        {{"eeprom_sha256", T::Text, false}, &WriteRecord::eepromSha256},
        {{"settings_file", T::Text, false}, &WriteRecord::settingsFile},
        {{"verified", T::Bool, false}, &WriteRecord::verified},
        {{"result", T::Text, false}, &WriteRecord::result},
        {{"exit_status", T::Integer, false}, &WriteRecord::exitStatus},
        {{"message", T::Text, false}, &WriteRecord::message},
        {{"init_seconds", T::Real, true}, &WriteRecord::initSeconds},
        {{"connect_seconds", T::Real, true}, &WriteRecord::connectSeconds},
        {{"flash_seconds", T::Real, true}, &WriteRecord::flashSeconds},
        {{"eeprom_seconds", T::Real, true}, &WriteRecord::eepromSeconds},
        {{"serial_number", T::BigInt, true}, &WriteRecord::serialNumber},
        {{"eeprom_bytes_written", T::BigInt, true, 2}, &WriteRecord::eepromBytesWritten},
        {{"server_user", T::Text, true, 3, true}, &WriteRecord::serverUser},
        {{"client_address", T::Text, true, 3, true}, &WriteRecord::clientAddress},
        {{"output", T::Text, false}, &WriteRecord::output},
    };
    return fields;
}

// Takes the whole text or fails: "12" passes, while "12x", " 12", "+12", an empty text and a
// number too large for N do not.
template <typename N> bool ParseInteger(const std::string& text, N& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

} // namespace

// to_chars and from_chars: the shortest text that reads back as the same number,
// with a point whatever the locale says.
std::string RealText(double value) {
    // Room to spare: the shortest form of a double needs at most 24 characters.
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : "0";
}

// The text must be used up to its end, so "1.5s" and "1,5" fail. from_chars does accept "inf" and
// "nan".
bool ParseReal(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Copies the columns out of Fields() on the first call only; the reference stays valid for later
// calls.
const std::vector<Column>& WriteColumns() {
    static const std::vector<Column> columns = [] {
        std::vector<Column> list;
        for (const Field& f : Fields())
            list.push_back(f.column);
        return list;
    }();
    return columns;
}

std::optional<std::string> FieldText(const WriteRecord& record, size_t column) {
    struct Visitor {
        const WriteRecord& r;
        std::optional<std::string> operator()(std::string WriteRecord::*m) const { return r.*m; }
        std::optional<std::string> operator()(bool WriteRecord::*m) const { return r.*m ? "true" : "false"; }
        std::optional<std::string> operator()(int WriteRecord::*m) const { return std::to_string(r.*m); }
        std::optional<std::string> operator()(std::optional<double> WriteRecord::*m) const {
            return (r.*m) ? std::optional(RealText(*(r.*m))) : std::nullopt;
        }
        std::optional<std::string> operator()(std::optional<int64_t> WriteRecord::*m) const {
            return (r.*m) ? std::optional(std::to_string(*(r.*m))) : std::nullopt;
        }
        std::optional<std::string> operator()(std::optional<std::string> WriteRecord::*m) const { return r.*m; }
    };
    return std::visit(Visitor{record}, Fields().at(column).member);
}

bool SetFieldText(WriteRecord& record, size_t column, const std::optional<std::string>& text) {
    struct Visitor {
        WriteRecord& r;
        const std::optional<std::string>& t;
        bool operator()(std::string WriteRecord::*m) const {
            r.*m = t.value_or("");
            return true;
        }
        bool operator()(bool WriteRecord::*m) const {
            if (!t)
                return false;
            if (*t == "true" || *t == "t" || *t == "1")
                r.*m = true;
            else if (*t == "false" || *t == "f" || *t == "0")
                r.*m = false;
            else
                return false;
            return true;
        }
        bool operator()(int WriteRecord::*m) const { return t && ParseInteger(*t, r.*m); }
        bool operator()(std::optional<double> WriteRecord::*m) const {
            double value = 0;
            if (!t || t->empty()) {
                r.*m = std::nullopt;
                return true;
            }
            if (!ParseReal(*t, value))
                return false;
            r.*m = value;
            return true;
        }
        bool operator()(std::optional<int64_t> WriteRecord::*m) const {
            int64_t value = 0;
            if (!t || t->empty()) {
                r.*m = std::nullopt;
                return true;
            }
            if (!ParseInteger(*t, value))
                return false;
            r.*m = value;
            return true;
        }
        bool operator()(std::optional<std::string> WriteRecord::*m) const {
            r.*m = t && !t->empty() ? t : std::nullopt; // an empty CSV cell is NULL
            return true;
        }
    };
    return std::visit(Visitor{record, text}, Fields().at(column).member);
}

namespace {
// The stages by their texts in either language, with their stable keys and the
// column of their seconds (a pass's reading or comparison counts for its memory).
struct StageRow {
    UiText text;
    const char* key;
    std::optional<double> WriteRecord::*seconds; // nullptr: no column
};
// Several rows share a member on purpose, so their times add up. The restart row has a key for
// events but no column for its time.
constexpr StageRow kStageRows[] = {
    {UiText::StageInit, "init", &WriteRecord::initSeconds},
    {UiText::StageCheck, "connect", &WriteRecord::connectSeconds},
    {UiText::StageFlash, "flash", &WriteRecord::flashSeconds},
    {UiText::StageEeprom, "eeprom", &WriteRecord::eepromSeconds},
    {UiText::StageReadFlash, "read-flash", &WriteRecord::flashSeconds},
    {UiText::StageReadEeprom, "read-eeprom", &WriteRecord::eepromSeconds},
    {UiText::StageVerifyFlash, "verify-flash", &WriteRecord::flashSeconds},
    {UiText::StageVerifyEeprom, "verify-eeprom", &WriteRecord::eepromSeconds},
    {UiText::StageIdle, "restart", nullptr},
};

// Tries both languages, not just the current one, so the text is found whichever language it was
// made in. The match is exact; a text without a row gives nullptr, which both callers check.
const StageRow* StageOf(const std::string& stageText) {
    for (const StageRow& row : kStageRows)
        for (const Language language : {Language::Japanese, Language::English})
            if (stageText == LoadUiTextIn(language, row.text))
                return &row;
    return nullptr;
}
} // namespace

bool AddStageSeconds(WriteRecord& record, const std::string& stageText, double seconds) {
    const StageRow* row = StageOf(stageText);
    if (row == nullptr || row->seconds == nullptr)
        return false;
    // Adds to what is there, an unset value counting as 0: flash with 4.0 s and then verify-flash
    // with 1.5 s leave 5.5 in flash_seconds.
    record.*(row->seconds) = (record.*(row->seconds)).value_or(0) + seconds;
    return true;
}

std::string StageKey(const std::string& stageText) {
    const StageRow* row = StageOf(stageText);
    return row == nullptr ? std::string() : row->key;
}

bool IsValidUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8CharLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string ValidUtf8(const std::string& text) {
    if (IsValidUtf8(text))
        return text;
    std::string valid;
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8CharLength(text, at);
        if (length == 0) {
            valid += "\xEF\xBF\xBD";
            ++at;
        } else {
            valid.append(text, at, length);
            at += length;
        }
    }
    return valid;
}

void MakeTextsValid(WriteRecord& record) {
    for (const Field& field : Fields())
        if (const auto* text = std::get_if<std::string WriteRecord::*>(&field.member))
            record.**text = ValidUtf8(record.**text);
        else if (const auto* maybe = std::get_if<std::optional<std::string> WriteRecord::*>(&field.member);
                 maybe != nullptr && record.**maybe)
            record.**maybe = ValidUtf8(*(record.**maybe));
}

std::string NewUuid() {
    unsigned char b[16] = {};
    RandomBytes(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80); // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}
