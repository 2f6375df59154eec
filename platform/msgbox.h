// The one way the program shows a message box. The window installs a handler that
// shows a modal box; tests and the batch mode install their own.
#pragma once
#include <functional>
#include <string_view>

// text and caption are UTF-8. The call returns once the user has closed the box.
using MessageBoxHandler = std::function<void(std::string_view text, std::string_view caption)>;

void MessageBox(std::string_view text, std::string_view caption);

// Returns the handler that was installed before; an empty handler restores the
// default, which prints "caption: text" to standard error.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
