/*
 * Keeps one process-wide handler in a function-local static, which SetMessageBoxHandler swaps and
 * MessageBox looks up at each call.
 */
#include "msgbox.h"

#include <cstdio>
#include <utility>

namespace {
MessageBoxHandler& CurrentHandler() {
    static MessageBoxHandler handler;
    return handler;
}
} // namespace

void MessageBox(std::string_view text, std::string_view caption) {
    if (const auto& handler = CurrentHandler()) {
        handler(text, caption);
        return;
    }
    // A string_view need not end in a NUL, so the precision bounds each read.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    return std::exchange(CurrentHandler(), std::move(handler));
}
