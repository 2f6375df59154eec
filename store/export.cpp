#include "export.h"

#include "files.h"
#include "timestamps.h"

#include <string_view>

#include <nlohmann/json.hpp>

Result<std::string> SinceBound(const std::string& since) {
    if (since.empty())
        return std::string();
    const auto normal = NormalIso8601(since);
    if (!normal)
        return Fail("--since: not an ISO 8601 date or date-time: " + since);
    return *normal;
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

Result<void> RecordWriter::Write(const WriteRecord& record) {
    const auto& columns = WriteColumns();
    std::string line;
    if (format_ == ExportFormat::Csv) {
        WriteHeader();
        for (size_t i = 0; i < columns.size(); ++i) {
            const std::string text = FieldText(record, i).value_or("");
            const bool number = columns[i].type == ColumnType::Integer || columns[i].type == ColumnType::BigInt ||
                                columns[i].type == ColumnType::Real || columns[i].type == ColumnType::Bool;
            line += (i ? "," : "") + (number ? text : CsvCell(text));
        }
        line += "\r\n";
    } else {
        line = RecordJson(record) + "\n";
    }
    Put(line);
    return Written();
}

// After the first failure nothing more is written: its reason is the one said.
void RecordWriter::Put(const std::string& text, bool flush) {
    if (!ok_)
        return;
    if (const Result<void> put = WriteToStream(out_, text, flush); !put) {
        ok_ = false;
        why_ = put.Reason();
    }
}

void RecordWriter::WriteHeader() {
    if (headerDone_)
        return;
    std::string header;
    const auto& columns = WriteColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        header += (i ? "," : "") + std::string(columns[i].name);
    Put(header + "\r\n");
    headerDone_ = true;
}

Result<void> RecordWriter::Finish() {
    if (format_ == ExportFormat::Csv)
        WriteHeader(); // an empty export still names the columns
    Put("", true);
    return Written();
}

Result<void> RecordWriter::Written() const {
    if (ok_)
        return Done();
    return Fail(why_.empty() ? "the export cannot be written" : "the export cannot be written: " + why_);
}
