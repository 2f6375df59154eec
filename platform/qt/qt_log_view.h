// The log view on a read-only QPlainTextEdit without scroll bars, wrapping at its
// right edge. Its text arrives as raw bytes of programmer output with CR LF line
// ends: CR LF shows as one line break (so does a lone LF), a lone CR as nothing.
// A CR or an incomplete UTF-8 sequence at the end of a chunk waits for the next one.
#pragma once
#include <string>
#include <string_view>

#include "controls.h"
#include "qt_controls.h"

class QWidget;

// Turns byte chunks into display text: UTF-8 with "\n" line breaks, invalid bytes
// as U+FFFD. Holds back what the next chunk may complete.
class LogTextDecoder {
public:
    std::string Feed(std::string_view bytes);
    void Reset() { pending_.clear(); }
    const std::string& Pending() const { return pending_; }

private:
    std::string pending_;
};

class QtLogView : public QtControl<LogView> {
public:
    void SetText(std::string_view text) override;
    void Append(std::string_view more) override;
    void ScrollToEnd() override;
    void RepaintNow() override;

    // What the view shows, UTF-8 with "\n" line breaks.
    std::string ShownText() const;

private:
    LogTextDecoder decoder_;
};
