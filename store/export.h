// Records as text for spreadsheets (CSV, RFC 4180, a header row) and scripts (JSON
// Lines: one object per line, keys as the columns).
#pragma once
#include <cstdio>
#include <string>

#include "record_store.h"
#include "result.h"
#include "write_record.h"

class RecordWriter {
public:
    RecordWriter(ExportFormat format, FILE* out);
    // Fail when the output cannot be written (a full disk, a closed pipe): "the
    // export cannot be written: the disk is full". Nothing more is written then.
    Result<void> Write(const WriteRecord& record);
    Result<void> Finish();

private:
    void WriteHeader();
    void Put(const std::string& text, bool flush = false);
    Result<void> Written() const;
    ExportFormat format_;
    FILE* out_;
    bool headerDone_ = false;
    bool ok_ = true;
    std::string why_; // of the first failed write
};

// The record as one JSON object on one line (no line end), keys as the columns.
std::string RecordJson(const WriteRecord& record);

// The lower bound of an export's --since in the stores' own time form (empty: no
// bound); why not, for text that is no ISO 8601 date.
Result<std::string> SinceBound(const std::string& since);

// One CSV field, quoted when it holds a comma, a quote, CR or LF.
std::string CsvField(const std::string& text);
// A text cell of the export: valid UTF-8, with a ' before a leading =, +, -, @,
// tab or CR (a spreadsheet would take the cell for a formula), then as CsvField.
std::string CsvCell(const std::string& text);
