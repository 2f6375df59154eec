#include "qt_message_box.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "dialog.h"

#include <algorithm>

namespace {
// Room for a row of title-bar buttons (and the icon or menu button) on one side.
constexpr int kTitleButtonsWidth = 64; // px

// The window manager draws the caption in its own title bar, in its own font and
// beside its own buttons, and elides what does not fit ("E..." for "Error!!" in a
// box that its short text made narrow). So the box is as wide as the caption in a
// bold 11-point face (GNOME's title font; openbox's and xfwm4's are smaller), in
// the box's font or the desktop's, whichever is wider, plus a row of buttons on
// each side: a title centred in the bar must clear the buttons of either side.
int WidthForCaption(const QMessageBox& box, const QString& caption) {
    int width = 0;
    for (QFont font : {box.font(), QApplication::font("QMdiSubWindowTitleBar")}) {
        font.setBold(true);
        if (font.pointSizeF() > 0)
            font.setPointSizeF(std::max(font.pointSizeF(), 11.0));
        else
            font.setPixelSize(std::max(font.pixelSize(), 15));
        width = std::max(width, QFontMetrics(font).horizontalAdvance(caption));
    }
    return width + 2 * kTitleButtonsWidth;
}

// The box sizes itself to its contents when it is shown; its button row is what
// can be made wider without changing the rest.
void KeepWideEnoughFor(QMessageBox& box, const QString& caption) {
    auto* buttons = box.findChild<QDialogButtonBox*>();
    if (buttons == nullptr || box.layout() == nullptr)
        return;
    const QMargins margins = box.layout()->contentsMargins();
    buttons->setMinimumWidth(WidthForCaption(box, caption) - margins.left() - margins.right());
}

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
    KeepWideEnoughFor(box, box.windowTitle());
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
