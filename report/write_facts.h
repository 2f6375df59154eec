// The facts of one write, defined once: gathered as the write goes (by the batch
// mode, the window or a station for a write that could not tell its own), carried
// whole from a station's child to the station, and turned into the write's record
// and its result code in one place each.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pass_evidence.h"
#include "serial_ports.h"
#include "write_job.h"
#include "write_record.h"

// The USB adapter behind the board's device, as the system lists it.
struct UsbNames {
    int vendorId = -1, productId = -1;   // -1: unknown
    std::string vendor, product, serial; // descriptor strings; may be empty
};

struct WriteFacts {
    std::string recordId;  // the record's key (a station gives it); empty: a new one
    std::string startedAt; // ISO 8601 with milliseconds, as the write starts
    int port = 0;          // the COM number; 0 until the write chose one
    std::string device;
    UsbNames usb;
    std::string settingsFile; // full path; empty when no file was read

    std::string flashFile, eepromFile;     // the user's images, full paths
    std::string flashSha256, eepromSha256; // of the bytes each pass wrote; before one, as the write started
    std::optional<int64_t> serialNumber;   // --serial-at: the number this board was given (written or not)

    WriteEvidence evidence; // per pass: what avrdude's output proved
    bool verified = false;  // every pass that ran was proven written and read back
    bool unchanged = false; // the board held every image already: nothing was written
    std::string check;      // --verify-only: "verified-equal" or "differs"; empty otherwise
    std::string caption, message; // the last message
    bool programmerMissing = false; // avrdude could not be started
    bool programmerStopped = false; // one of the programmer's time limits stopped it
    // A code of result_codes.h where the exit status alone does not tell it
    // (settings-error, read, internal-error); empty: ResultCodeOf decides.
    std::string resultCode;
    int exitStatus = -1; // as the write ended (before its record was kept)

    std::vector<std::pair<std::string, double>> stages; // stage text, seconds
    std::string output;                                 // everything avrdude printed

    RecordKept recordKept = RecordKept::Off; // what keeping the record gave
    std::string record;                      // the record as one line of JSON; empty: none made
};

// Takes what the engine reports of its run: the evidence, the verdicts, the last
// message, and the SHA-256 of the images as it read them (the bytes it wrote).
void NoteOutcome(const WriteOutcome& outcome, WriteFacts& facts);

// The stable English result code of the write (result_codes.h): facts.resultCode
// when set, else what its exit status and facts say.
std::string ResultCodeOf(const WriteFacts& facts);

// The write's last message as one text ("SUCCESS: ...", "Error!!: Connect Error!!").
std::string ResultText(const WriteFacts& facts);

// The record of the write, from its facts alone; station, operator, host and
// versions are the keeper's. The USB names are looked up when the facts lack them.
WriteRecord RecordOfWrite(const WriteFacts& facts);

// The run's status: a write that succeeded but whose record was not kept ends
// with kExitRecordNotKept; any other status stands (it says more).
int StatusWithRecord(const WriteFacts& facts);

// How many EEPROM bytes the write sent to the board; nothing when no EEPROM pass ran.
std::optional<int64_t> EepromBytesWritten(const WriteFacts& facts);

// The USB names of the adapter behind device, among ports or among the ports the
// system lists now; empty names when it is none.
UsbNames UsbNamesIn(const std::string& device, const std::vector<SerialPortInfo>& ports);
UsbNames UsbNamesOf(const std::string& device);
