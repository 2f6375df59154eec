#include "qt_message_box.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "dialog.h"

namespace {
void ShowBox(QWidget* owner, std::string_view text, std::string_view caption) {
    // A box whose owner is not shown yet (the start-up checks) is centred on the
    // screen rather than over where the owner will be.
    QMessageBox box(owner && owner->isVisible() ? owner : nullptr);
    // The owner's dialog font (a box is a window of its own and takes none from it),
    // and a close button as the only one the window manager offers.
    if (owner)
        box.setFont(owner->font());
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(QString::fromUtf8(caption.data(), qsizetype(caption.size())));
    box.setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
    box.setTextFormat(Qt::PlainText);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
} // namespace

MessageBoxHandler QtMessageBoxHandler(QWidget* owner) {
    QPointer<QWidget> guarded(owner);
    return [guarded](std::string_view text, std::string_view caption) {
        ShowBox(guarded.data(), text, caption);
    };
}

MessageBoxHandler QtMessageBoxHandler(const Dialog& owner) {
    return [&owner](std::string_view text, std::string_view caption) {
        ShowBox(owner.HasWindow() ? owner.Window() : nullptr, text, caption);
    };
}
