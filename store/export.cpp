/*
 * Turns write records into CSV rows or JSON lines, and checks the lower time bound of an export.
 * Both formats walk WriteColumns() by index and take each value as text from FieldText, so header,
 * cells and keys follow one order. A RecordWriter gets a Write per record and then one Finish;
 * after a failure ok_ stays false, nothing more is written, and Problem() words the errno kept.
 */
#include "export.h"

#include "timestamps.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

bool SinceBound(const std::string& since, std::string& from, std::string& error) {
    from.clear();
    if (since.empty())
        return true;
    const auto normal = NormalIso8601(since);
    if (!normal) {
        error = "--since: not an ISO 8601 date or date-time: " + since;
        return false;
    }
    from = *normal;
    return true;
}

std::string CsvCell(const std::string& given) {
    std::string text = ValidUtf8(given);
    // A spreadsheet takes a cell beginning with these for a formula.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(0, 1, '\'');
    // Quoting comes last, so the apostrophe lands inside the quotes: =1,2 becomes "'=1,2".
    return CsvField(text);
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside the field is doubled: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string RecordJson(const WriteRecord& record) {
    const auto& columns = WriteColumns();
    // The ordered kind keeps the keys in column order; plain json would sort them by name.
    nlohmann::ordered_json object;
    for (size_t i = 0; i < columns.size(); ++i) {
        const auto text = FieldText(record, i);
        auto& value = object[columns[i].name];
        if (!text)
            value = nullptr;
        else if (columns[i].type == ColumnType::Bool)
            value = *text == "true";
        else if (columns[i].type == ColumnType::Integer || columns[i].type == ColumnType::BigInt)
            value = std::stoll(*text);
        else if (double number = 0; columns[i].type == ColumnType::Real && ParseReal(*text, number))
            value = number;
        else
            value = *text;
    }
    // Invalid UTF-8 in the programmer's output becomes U+FFFD instead of an error.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RecordWriter::RecordWriter(ExportFormat format, FILE* out) : format_(format), out_(out) {}

bool RecordWriter::Write(const WriteRecord& record) {
    const auto& columns = WriteColumns();
    std::string line;
    if (format_ == ExportFormat::Csv) {
        WriteHeader();
        for (size_t i = 0; i < columns.size(); ++i) {
            const std::string text = FieldText(record, i).value_or("");
            // These skip CsvCell, whose apostrophe would turn a number such as -5 into text.
            const bool number = columns[i].type == ColumnType::Integer || columns[i].type == ColumnType::BigInt ||
                                columns[i].type == ColumnType::Real || columns[i].type == ColumnType::Bool;
            line += (i ? "," : "") + (number ? text : CsvCell(text));
        }
        line += "\r\n";
    } else {
        line = RecordJson(record) + "\n";
    }
    // Once ok_ is false the fwrite is skipped, so no row follows a broken one.
    ok_ = ok_ && std::fwrite(line.data(), 1, line.size(), out_) == line.size();
    if (!ok_ && errno_ == 0)
        errno_ = errno;
    return ok_;
}

void RecordWriter::WriteHeader() {
    if (headerDone_)
        return;
    std::string header;
    const auto& columns = WriteColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        header += (i ? "," : "") + std::string(columns[i].name);
    ok_ = ok_ && std::fputs((header + "\r\n").c_str(), out_) >= 0;
    if (!ok_ && errno_ == 0)
        errno_ = errno;
    headerDone_ = true;
}

bool RecordWriter::Finish() {
    if (format_ == ExportFormat::Csv)
        WriteHeader(); // an empty export still names the columns
    // Output may still sit in the stdio buffer, so a full disk can first show here, after every
    // Write returned true.
    ok_ = ok_ && std::fflush(out_) == 0;
    if (!ok_ && errno_ == 0)
        errno_ = errno;
    return ok_;
}

std::string RecordWriter::Problem() const {
    if (errno_ == ENOSPC)
        return "the export cannot be written: the disk is full";
    return errno_ != 0 ? std::string("the export cannot be written: ") + std::strerror(errno_)
                       : "the export cannot be written";
}
