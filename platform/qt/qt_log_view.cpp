#include "qt_log_view.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "qt_controls.h"

namespace {
bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Bytes a UTF-8 sequence with this lead byte needs in all; 0 for a byte that cannot
// start one.
size_t SequenceLength(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

// Where the part that may still be completed by later bytes begins: a final CR, or
// the start of a final UTF-8 sequence that lacks bytes. bytes.size() if none.
size_t HeldBackFrom(std::string_view bytes) {
    if (bytes.empty())
        return 0;
    if (bytes.back() == '\r')
        return bytes.size() - 1;
    // A sequence is at most 4 bytes, so its lead is among the last 3.
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (IsContinuation(c))
            continue;
        const size_t need = SequenceLength(c);
        return need > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}
} // namespace

std::string LogTextDecoder::Feed(std::string_view bytes) {
    pending_.append(bytes);
    const size_t ready = HeldBackFrom(pending_);
    std::string lines;
    lines.reserve(ready);
    for (size_t i = 0; i < ready; ++i) {
        if (pending_[i] != '\r')
            lines += pending_[i];
        else if (i + 1 < pending_.size() && pending_[i + 1] == '\n')
            continue; // the LF that follows makes the break
        // a lone CR shows as nothing
    }
    pending_.erase(0, ready);
    // Invalid bytes become U+FFFD here, so the view never holds broken text.
    return QString::fromUtf8(lines.data(), qsizetype(lines.size())).toUtf8().toStdString();
}

void QtLogView::SetText(std::string_view text) {
    decoder_.Reset();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(ref_.Get()))
        edit->clear();
    Append(text);
}

void QtLogView::Append(std::string_view more) {
    const std::string text = decoder_.Feed(more);
    auto* edit = qobject_cast<QPlainTextEdit*>(ref_.Get());
    if (!edit || text.empty())
        return;
    // Insert at the end only: re-setting the document would lay out all of it again.
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void QtLogView::ScrollToEnd() {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(ref_.Get())) {
        QScrollBar* bar = edit->verticalScrollBar(); // hidden, but it still scrolls
        bar->setValue(bar->maximum());
    }
}

void QtLogView::RepaintNow() {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(ref_.Get())) {
        edit->repaint();
        edit->viewport()->repaint();
    }
}

std::string QtLogView::ShownText() const {
    auto* edit = qobject_cast<QPlainTextEdit*>(ref_.Get());
    return edit ? edit->toPlainText().toUtf8().toStdString() : std::string();
}
