// Records with awkward texts, the store's export read back, and a small RFC 4180
// reader to check the CSV with.
#pragma once
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record_store.h"
#include "result_checks.h"
#include "timestamps.h"
#include "write_record.h"

// A record full of texts that need quoting: commas, quotes, CR LF, Japanese.
inline WriteRecord SampleRecord(int n, const std::string& startedAt = "2026-12-16T03:04:05.250Z") {
    WriteRecord r;
    r.id = NewUuid();
    r.startedAt = startedAt;
    r.finishedAt = FormatIso8601(*ParseIso8601(startedAt) + 31500);
    r.station = "line-1, \"east\"";
    r.operatorName = "山田 太郎";
    r.host = "bench-" + std::to_string(n);
    r.programVersion = "4.0.0.0";
    r.avrdudeVersion = "7.1";
    r.port = "COM" + std::to_string(5 + n);
    r.device = "/dev/ttyUSB" + std::to_string(n);
    r.usbVendor = "0403";
    r.usbProduct = "6001";
    r.usbSerial = "A1B2C3";
    r.flashFile = "/srv/images/kzb7_flush_20070412_1,v2.hex";
    r.eepromFile = "/srv/images/\"eeprom\".hex";
    r.flashSha256 = std::string(64, 'a');
    r.eepromSha256 = std::string(64, 'b');
    r.settingsFile = "/srv/images/KZBWriter.ini";
    r.verified = n % 2 == 0;
    r.result = n % 2 == 0 ? "success" : "no-answer";
    r.exitStatus = n % 2 == 0 ? 0 : 4;
    // A line break alone (no comma, no quote) must be quoted too.
    r.message = n % 2 == 0 ? "KZBの書き換えが正常に終了しました！" : "Connect Error!!\nボードが応答しません";
    r.initSeconds = 0.125;
    r.connectSeconds = 2.5;
    r.flashSeconds = n % 2 == 0 ? std::optional(21.75) : std::nullopt;
    r.serialNumber = n % 3 == 0 ? std::optional<int64_t>(1000 + n) : std::nullopt;
    r.eepromBytesWritten = n % 2 == 0 ? std::optional<int64_t>(4096) : std::nullopt;
    r.output = "avrdude: writing flash (122880 bytes):\r\n\nWriting | ####, \"done\"\n書込み完了\n";
    return r;
}

// Lets a writer that needs a FILE* be checked as a string, by way of a temporary file. The
// writer's result is checked only after the file is closed, and a failed write still returns
// whatever text was written.
inline std::string Capture(const std::function<bool(FILE*)>& write) {
    FILE* f = std::tmpfile();
    const bool ok = write(f);
    std::string text;
    // A stream must be repositioned between writing and reading; this also takes the reading back
    // to the first byte.
    std::rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    EXPECT_TRUE(ok);
    return text;
}

inline std::string ExportText(RecordStore& store, ExportFormat format, const std::string& since = "") {
    std::string error;
    const std::string text = Capture([&](FILE* f) { return Took(store.Export(format, since, f), error); });
    EXPECT_EQ(error, "");
    return text;
}

// RFC 4180: rows of fields; quoted fields may hold commas, quotes and line breaks,
// and a line break outside quotes ends the row.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one quote, so "a""b" in quotes reads as
            // a"b. Looking one character ahead tells it from the closing quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            row.push_back(field), field.clear();
        } else if (c == '\r' || c == '\n') { // CRLF, or a bare CR or LF as spreadsheets read them
            row.push_back(field), field.clear();
            rows.push_back(row), row.clear();
            // Steps over the LF of a CR LF pair, which would otherwise end a second, empty row.
            i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        } else {
            field += c, any = true;
        }
    }
    // A last row without a line break still counts: "a,b" gives the same single row as "a,b" with
    // CR LF. After a final line break both field and row are empty, so no extra row appears.
    if (any && (!field.empty() || !row.empty()))
        row.push_back(field), rows.push_back(row);
    return rows;
}

// Every field of the records as the export gives them back, from CSV and from JSON.
inline std::vector<WriteRecord> FromCsv(const std::string& text) {
    const auto rows = ParseCsv(text);
    std::vector<WriteRecord> records;
    const auto& columns = WriteColumns();
    EXPECT_FALSE(rows.empty());
    if (rows.empty())
        return records;
    // The loops stop at the shorter of the two lengths, so a wrong column count is reported
    // without reading past the end.
    EXPECT_EQ(rows[0].size(), columns.size());
    for (size_t i = 0; i < columns.size() && i < rows[0].size(); ++i)
        EXPECT_EQ(rows[0][i], columns[i].name);
    for (size_t r = 1; r < rows.size(); ++r) {
        WriteRecord record;
        EXPECT_EQ(rows[r].size(), columns.size());
        for (size_t i = 0; i < columns.size() && i < rows[r].size(); ++i)
            EXPECT_TRUE(SetFieldText(record, i, rows[r][i])) << columns[i].name << "=" << rows[r][i];
        records.push_back(record);
    }
    return records;
}

inline std::vector<WriteRecord> FromJsonLines(const std::string& text) {
    std::vector<WriteRecord> records;
    size_t start = 0;
    const auto& columns = WriteColumns();
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every object ends its line";
        // Each object must fit on one line: a raw line break inside a value would cut it short and
        // make parse throw.
        const auto object = nlohmann::json::parse(text.substr(start, end - start));
        WriteRecord record;
        // The equal count, with at() throwing on a missing name, means the keys are exactly the
        // columns.
        EXPECT_EQ(object.size(), columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            const auto& value = object.at(columns[i].name);
            // JSON null leaves this without a value, which keeps an absent field apart from an
            // empty text. Booleans and numbers go back to text, 2.5 as "2.5", because SetFieldText
            // takes text.
            std::optional<std::string> field;
            if (value.is_string())
                field = value.get<std::string>();
            else if (value.is_boolean())
                field = value.get<bool>() ? "true" : "false";
            else if (value.is_number())
                field = value.dump();
            EXPECT_TRUE(SetFieldText(record, i, field)) << columns[i].name;
        }
        records.push_back(record);
        start = end + 1;
    }
    return records;
}

// Field by field, with the times in the records' form; the fields a records
// server sets itself are not the adder's to give.
inline void ExpectSameRecord(const WriteRecord& got, const WriteRecord& want) {
    const auto& columns = WriteColumns();
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].byServer)
            continue;
        auto expected = FieldText(want, i);
        if (expected && columns[i].type == ColumnType::Timestamp)
            expected = NormalIso8601(*expected);
        EXPECT_EQ(FieldText(got, i), expected) << columns[i].name;
    }
}

// The exported records in both formats equal the given ones, in order.
inline void ExpectExportRoundTrips(RecordStore& store, const std::vector<WriteRecord>& want) {
    for (const ExportFormat format : {ExportFormat::Csv, ExportFormat::Json}) {
        SCOPED_TRACE(format == ExportFormat::Csv ? "csv" : "json");
        const std::string text = ExportText(store, format);
        const auto got = format == ExportFormat::Csv ? FromCsv(text) : FromJsonLines(text);
        // Stops here on a wrong count, since the loop below indexes got by the size of want.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ExpectSameRecord(got[i], want[i]);
    }
}

// Ids come in export order, and reading them through FromJsonLines checks every column of those
// records as well.
inline std::vector<std::string> ExportedIds(RecordStore& store, const std::string& since) {
    std::vector<std::string> ids;
    for (const WriteRecord& r : FromJsonLines(ExportText(store, ExportFormat::Json, since)))
        ids.push_back(r.id);
    return ids;
}

// The field eeprom_bytes_written of the records the store exports, as a
// spreadsheet and a script see it: the CSV cell ("" for NULL) and the JSON value
// ("null" or the number as JSON writes it).
inline std::vector<std::string> ExportedEepromBytes(RecordStore& store, ExportFormat format) {
    std::vector<std::string> values;
    const std::string text = ExportText(store, format);
    if (format == ExportFormat::Csv) {
        const auto rows = ParseCsv(text);
        if (rows.empty()) {
            ADD_FAILURE() << "no header row";
            return values;
        }
        const size_t at = std::find(rows[0].begin(), rows[0].end(), "eeprom_bytes_written") - rows[0].begin();
        EXPECT_LT(at, rows[0].size()) << "no column eeprom_bytes_written";
        for (size_t r = 1; r < rows.size(); ++r)
            values.push_back(at < rows[r].size() ? rows[r][at] : "?");
        return values;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        values.push_back(nlohmann::json::parse(line).at("eeprom_bytes_written").dump());
    return values;
}

// Records whose eeprom_bytes_written is NULL, 0, 4096 and 2^40 (beyond 32 bits:
// a BIGINT) added to the store, and their export checked: the cells, the JSON
// values and every field. The records, oldest first.
inline std::vector<WriteRecord> AddEepromBytesCases(RecordStore& store) {
    const struct {
        std::optional<int64_t> value;
        const char *csv, *json;
    } cases[] = {
        {std::nullopt, "", "null"},
        {0, "0", "0"},
        {4096, "4096", "4096"},
        {int64_t{1} << 40, "1099511627776", "1099511627776"},
    };
    std::vector<WriteRecord> records;
    std::vector<std::string> csv, json;
    for (const auto& c : cases) {
        const int64_t n = static_cast<int64_t>(records.size());
        records.push_back(SampleRecord(0, FormatIso8601(*ParseIso8601("2026-12-16T03:00:00Z") + 1000 * n)));
        records.back().eepromBytesWritten = c.value;
        csv.push_back(c.csv);
        json.push_back(c.json);
        std::string error;
        EXPECT_TRUE(Took(store.Add(records.back()), error)) << error;
    }
    EXPECT_EQ(ExportedEepromBytes(store, ExportFormat::Csv), csv);
    EXPECT_EQ(ExportedEepromBytes(store, ExportFormat::Json), json);
    ExpectExportRoundTrips(store, records);
    return records;
}
