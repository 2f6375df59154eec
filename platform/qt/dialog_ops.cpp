// The window operations of a dialog and the binding of its control objects.
#include <QApplication>
#include <QComboBox>
#include <QStyle>

#include "dialog.h"
#include "dialog_builder.h"
#include "dialog_impl.h"
#include "icon.h"
#include "qt_controls.h"
#include "qt_log_view.h"

// --- binding ---
void Dialog::Bind(int id, QtButton& control) {
    control.Attach(Item(id));
}
void Dialog::Bind(int id, QtStatic& control) {
    control.Attach(Item(id));
}
void Dialog::Bind(int id, QtComboBox& control) {
    QWidget* widget = Item(id);
    // The signal also comes when the user picks the entry already selected, so a handler can't
    // assume a different value. Binding one id twice would send the command twice.
    control.Attach(widget);
    // A selection the user makes (not one the program sets) is a selection change.
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        QObject::connect(combo, &QComboBox::activated, combo, [this, id] { OnCommand(id, kCbnSelChange); });
}
void Dialog::Bind(int id, QtLogView& control) {
    control.Attach(Item(id));
}
void Dialog::Bind(int id, QtProgressBar& control) {
    control.Attach(Item(id));
}

// --- window operations ---
namespace {
Rect ToRect(const QRect& r) {
    // Right and bottom are exclusive: left 10 and width 100 give 110, where QRect::right() would
    // give 109.
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
} // namespace

Rect Dialog::WindowRect() const {
    return HasWindow() ? ToRect(d_->window->geometry()) : Rect{};
}

Rect Dialog::ClientRect() const {
    return HasWindow() ? Rect{0, 0, d_->window->width(), d_->window->height()} : Rect{};
}

void Dialog::MoveWindow(int left, int top, int width, int height) {
    if (!HasWindow())
        return;
    // The fixed size has to change first, because Qt limits setGeometry to the minimum and maximum
    // size set before.
    d_->window->setFixedSize(width, height);
    d_->window->setGeometry(left, top, width, height);
}

Rect Dialog::ItemWindowRect(int id) const {
    const QWidget* item = Item(id);
    if (!item)
        return {};
    return ToRect(QRect(item->mapToGlobal(QPoint(0, 0)), item->size()));
}

void Dialog::ScreenToClient(Rect& rect) const {
    if (!HasWindow())
        return;
    const QPoint origin = d_->window->mapToGlobal(QPoint(0, 0));
    // With the client area's origin at (200, 150), the rectangle (210, 170, 260, 190) becomes (10,
    // 20, 60, 40).
    rect = {rect.left - origin.x(), rect.top - origin.y(), rect.right - origin.x(), rect.bottom - origin.y()};
}

void Dialog::ShowItem(int id, bool show) {
    if (QWidget* item = Item(id))
        item->setVisible(show);
}

bool Dialog::IsItemVisible(int id) const {
    const QWidget* item = Item(id);
    return item && !item->isHidden();
}

int Dialog::FocusedItem() const {
    if (!HasWindow())
        return 0;
    QWidget* focus = QApplication::focusWidget();
    // The application has no focus widget while it is inactive, and another dialog may hold the
    // focus; the window remembers its own.
    if (!focus || focus->window() != d_->window)
        focus = d_->window->focusWidget(); // the one that gets the focus when the window is active
    return ControlIdOf(focus);
}

bool Dialog::IsIconic() const {
    return HasWindow() && d_->window->isMinimized();
}

int Dialog::IconSize() const {
    // Asks the application's style, so it also works before the window is made.
    return QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
}

void Dialog::SetIcon(const Icon& icon) {
    if (HasWindow())
        d_->window->setWindowIcon(icon.Get());
}

TimerHost& Dialog::Timers() {
    return *d_->timers;
}
bool Dialog::IsTimerArmed(int id) const {
    return d_->timers->IsArmed(id);
}

BaseUnits Dialog::DialogBaseUnits() const {
    // Measured in MakeWindow; useful from DoDataExchange on.
    return d_->base;
}
QWidget* Dialog::Window() const {
    // Unlike HasWindow, this can still give the hidden window between DestroyWindow and its actual
    // deletion.
    return d_->window.data();
}

QWidget* Dialog::Item(int id) const {
    if (!d_->window)
        return nullptr;
    for (QWidget* child : d_->window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->property("kzbId").toInt() == id && child->property("kzbId").isValid())
            return child;
    return nullptr;
}
