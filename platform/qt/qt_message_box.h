// Message boxes for the window: modal, one OK button, no icon, the caption as title,
// owned by the given window. The box runs a nested event loop, so timers of the
// window can fire while it is open.
#pragma once
#include "msgbox.h"

class Dialog;
class QWidget;

// owner may be null, or not shown yet (the box is then centred on the screen); if
// the owner is destroyed before a box is shown, the box has no owner.
MessageBoxHandler QtMessageBoxHandler(QWidget* owner);

// The same, owned by the dialog's window as it is when a box is shown; the dialog
// must outlive the handler.
MessageBoxHandler QtMessageBoxHandler(const Dialog& owner);
