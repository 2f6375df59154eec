// Records as text for spreadsheets (CSV, RFC 4180, a header row) and scripts (JSON
// Lines: one object per line, keys as the columns).
#pragma once
#include <cstdio>
#include <string>

#include "record_store.h"
#include "write_record.h"

class RecordWriter {
public:
    RecordWriter(ExportFormat format, FILE* out);
    // false when the output cannot be written (a full disk, a closed pipe).
    bool Write(const WriteRecord& record);
    bool Finish();
    // Why the output could not be written ("the export cannot be written: the disk is full").
    std::string Problem() const;

private:
    void WriteHeader();
    void Put(const std::string& text, bool flush = false);
    ExportFormat format_;
    FILE* out_;
    bool headerDone_ = false;
    bool ok_ = true;
    std::string why_; // of the first failed write
};

// The record as one JSON object on one line (no line end), keys as the columns.
std::string RecordJson(const WriteRecord& record);

// The lower bound of an export's --since in the stores' own time form in from
// (empty: no bound); false, with error, for text that is no ISO 8601 date.
bool SinceBound(const std::string& since, std::string& from, std::string& error);

// One CSV field, quoted when it holds a comma, a quote, CR or LF.
std::string CsvField(const std::string& text);
// A text cell of the export: valid UTF-8, with a ' before a leading =, +, -, @,
// tab or CR (a spreadsheet would take the cell for a formula), then as CsvField.
std::string CsvCell(const std::string& text);
