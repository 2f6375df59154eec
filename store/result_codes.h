// The result of a write as a stable English code: the `result` column of the
// records, the key scripts and spreadsheets filter on. Texts for people stay as
// the program shows them (the `message` column).
#pragma once

namespace result_code {

inline constexpr const char kSuccess[] = "success";               // both memories written (and verified when asked)
inline constexpr const char kImageError[] = "image-error";        // an image file missing, unreadable or malformed
inline constexpr const char kSettingsError[] = "settings-error";  // the settings file cannot be read
inline constexpr const char kPortError[] = "port-error";          // the serial port cannot be opened
inline constexpr const char kNoAnswer[] = "no-answer";            // neither firmware nor boot loader answers
inline constexpr const char kWriteError[] = "write-error";        // the programmer failed while writing
inline constexpr const char kVerifyMismatch[] = "verify-mismatch"; // read back, and the memory differs
inline constexpr const char kProgrammerMissing[] = "programmer-missing"; // avrdude cannot be started
inline constexpr const char kTimeout[] = "timeout";              // the programmer was stopped by a time rule
inline constexpr const char kInterrupted[] = "interrupted";      // stopped by a signal (Ctrl+C, SIGTERM, SIGHUP)
inline constexpr const char kUsageError[] = "usage-error";       // bad options: nothing was written
inline constexpr const char kInternalError[] = "internal-error"; // anything else; the message says what
inline constexpr const char kVerifiedEqual[] = "verified-equal"; // --verify-only: the board holds the images
inline constexpr const char kDiffers[] = "differs";               // --verify-only: the board differs from them
inline constexpr const char kRead[] = "read";                     // only reads: the board was read into files
inline constexpr const char kNoSerialNumber[] = "no-serial-number"; // --serial-at: no number for the board: nothing written
inline constexpr const char kUnchanged[] = "unchanged";           // the board held both images already; nothing was written
inline constexpr const char kUnplugged[] = "unplugged";           // the board's line went away: the adapter was pulled
// The program's own files for avrdude could not be written after a run had begun to
// write the board (a $TMPDIR that went read-only or full): the board may be
// half-written.
inline constexpr const char kPrivateFilesError[] = "private-files-error";

// Every code above, for documentation and checks of records read back.
inline constexpr const char* kAll[] = {kSuccess,           kImageError, kSettingsError, kPortError,
                                       kNoAnswer,          kWriteError, kVerifyMismatch,
                                       kProgrammerMissing, kTimeout,    kInterrupted,
                                       kUsageError,        kInternalError, kVerifiedEqual,
                                       kDiffers,           kRead,       kNoSerialNumber,
                                       kUnchanged,         kUnplugged,  kPrivateFilesError};

} // namespace result_code
