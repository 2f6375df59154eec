// A dialog's life and the routing of its input; the window operations are in
// dialog_ops.cpp.
#include "dialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

#include "dialog_builder.h"
#include "dialog_impl.h"
#include "dialog_template.h"
#include "font_map.h"
#include "ids.h"
#include "string_table.h"

// Runs a dialog from template to result and turns clicks, keys and menu choices into calls of its
// virtual handlers. DoModal and Create both go through Build, which makes the window before
// binding and initialising, because binding looks the controls up in it. EndDialog stores the
// result; a modal window then stays until DoModal leaves exec and calls DestroyWindow, while a
// modeless one is destroyed at once. The close box, Escape and OnOK ask CloseAllowed first.
// HasWindow guards the callbacks, since the widget outlives DestroyWindow until Qt's deferred
// deletion.
Dialog::Dialog(int templateId, Dialog* owner)
    : templateId_(templateId), owner_(owner), d_(std::make_unique<Impl>()) {
    // Timers and posted commands reach a dialog only while its window exists.
    d_->timers = std::make_unique<QtTimerHost>(
        [this](int id) {
            if (HasWindow())
                OnTimer(id);
        },
        [this](int id) {
            if (HasWindow())
                OnCommand(id, kBnClicked);
        });
}

// The window may still be waiting for its deferred deletion, or be gone already; the QPointer is
// then null and the delete does nothing. OnDestroy is not run: a derived class's override can no
// longer be reached from here.
Dialog::~Dialog() {
    d_->keys.reset();
    delete d_->window.data();
}

namespace {
Dialog* gMainDialog = nullptr;
} // namespace

void Dialog::SetMainDialog(Dialog* dialog) {
    gMainDialog = dialog;
}
Dialog* Dialog::MainDialog() {
    return gMainDialog;
}

bool Dialog::HasWindow() const {
    return d_->window && !destroyed_;
}

int Dialog::DoModal() {
    if (!Build(true))
        return -1;
    // An EndDialog inside OnInitDialog has already set ending; exec would show the dialog again
    // and wait for a second EndDialog.
    if (HasWindow() && !d_->window->ending)
        d_->window->exec(); // shows the window; returns after EndDialog
    DestroyWindow();
    return result_;
}

bool Dialog::Create() {
    return Build(false);
}

bool Dialog::Build(bool modal) {
    template_ = FindDialogTemplate(templateId_);
    if (!template_ || d_->window)
        return false;
    modal_ = modal;
    // Looked up here and not in the constructor, so a main dialog registered in between counts.
    // The main dialog itself stays without an owner.
    if (!owner_ && MainDialog() != this)
        owner_ = MainDialog();
    MakeWindow();

    DoDataExchange();
    const QPoint before = d_->window->geometry().topLeft();
    const bool focusFirst = OnInitDialog();
    if (!HasWindow())
        return true; // ended inside its initialisation
    if (focusFirst) {
        for (QWidget* child : d_->window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // The window is not shown yet, so isVisible would be false for every child; isHidden
            // reads the child's own flag.
            if (!child->isHidden() && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus)) {
                child->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    // Only the top left corner is compared: an OnInitDialog that merely resizes the window still
    // gets it centred.
    if (d_->window->geometry().topLeft() == before)
        Centre();
    if (!modal && (template_->style & kShown))
        d_->window->show();
    return true;
}

// The window with the template's caption, frame, font, size and controls.
void Dialog::MakeWindow() {
    const DialogTemplate& t = *template_;
    auto* window = new Impl::Window(*this, owner_ ? owner_->Window() : nullptr);
    d_->window = window;

    Qt::WindowFlags flags = (owner_ ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
    if (t.style & kCaption)
        flags |= Qt::WindowTitleHint;
    if (t.style & kSysMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.style & kMinimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    window->setWindowFlags(flags);
    window->setWindowTitle(QString::fromUtf8(t.caption));

    const QFont font = DialogFont(t.face, t.pointSize);
    // Must precede the controls: they inherit this font, and CreateControl measures text heights
    // with it.
    window->setFont(font);
    d_->base = MeasureBaseUnits(font);
    const PixelRect r = MapDialogRect(t.x, t.y, t.cx, t.cy, d_->base);
    window->setFixedSize(r.width, r.height); // a modal frame has no sizing border
    window->setGeometry(r.x, r.y, r.width, r.height);

    for (const ControlTemplate& c : t.controls) {
        QWidget* widget = CreateControl(c, window, d_->base);
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            QObject::connect(button, &QAbstractButton::clicked, window, [this, id = c.id] {
                if (HasWindow())
                    OnCommand(id, kBnClicked);
            });
    }
    d_->keys = std::make_unique<Impl::KeyFilter>(*this);
    qApp->installEventFilter(d_->keys.get());
}

// Over the owner when it is shown, else on the screen.
void Dialog::Centre() {
    const QWidget* over = owner_ ? owner_->Window() : nullptr;
    QRect area;
    if (over && over->isVisible())
        area = over->frameGeometry();
    else if (const QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid()) {
        QRect g = d_->window->geometry();
        // An owner frame at (100, 100) of 400 x 300 puts a 200 x 100 dialog at (200, 200).
        g.moveCenter(area.center());
        d_->window->setGeometry(g);
    }
}

void Dialog::EndDialog(int result) {
    result_ = result;
    if (!HasWindow())
        return;
    if (!modal_) {
        DestroyWindow();
        return;
    }
    d_->window->ending = true;
    d_->window->done(result);
}

void Dialog::DestroyWindow() {
    if (!HasWindow())
        return;
    // Runs while HasWindow is still true, so an override can still use the window operations.
    OnDestroy();
    destroyed_ = true;
    d_->keys.reset();
    d_->window->ending = true;
    d_->window->hide();
    // Not deleted directly, because the call may come from a handler of this very window or one of
    // its buttons.
    d_->window->deleteLater();
}

// --- routing ---
void Dialog::OnCommand(int id, int /*code*/) {
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
}

// While a write runs its Close button is disabled, and Enter's default IDOK must not
// end the program between two passes and leave a half-written board.
void Dialog::OnOK() {
    if (!CloseAllowed()) {
        QApplication::beep();
        OnCloseRefused();
        return;
    }
    EndDialog(IDOK);
}

bool Dialog::CloseAllowed() const {
    const QWidget* cancel = Item(IDCANCEL);
    return !cancel || cancel->isEnabled();
}
void Dialog::OnCancel() {
    // Unconditional: RouteClose and HandleKey check CloseAllowed before they send IDCANCEL.
    EndDialog(IDCANCEL);
}

void Dialog::OnSysCommand(int command) {
    // The low four bits are ignored: 0xF063 & 0xFFF0 gives 0xF060, a close. Commands of appended
    // items do nothing here; an override has to handle them.
    switch (command & 0xFFF0) {
    case kScMinimize:
        if (HasWindow())
            d_->window->showMinimized();
        break;
    case kScClose:
        RouteClose();
        break;
    default:
        break;
    }
}

// The close box and the window menu's close: IDCANCEL, unless its button is disabled.
void Dialog::RouteClose() {
    if (!CloseAllowed()) {
        QApplication::beep();
        OnCloseRefused();
        return;
    }
    OnCommand(IDCANCEL, kBnClicked);
}

void Dialog::HandleKey(int key, bool& taken) {
    taken = true;
    if (PreTranslateKeyDown(key))
        return;
    if (key == kVkReturn) {
        QWidget* focus = QApplication::focusWidget();
        if (qobject_cast<QPushButton*>(focus) && focus->window() == d_->window && focus->isEnabled()) {
            OnCommand(ControlIdOf(focus), kBnClicked);
            return;
        }
        // With several default buttons in the template the last one wins, as the loop does not
        // stop at a match.
        int defaultId = IDOK;
        for (const ControlTemplate& c : template_->controls)
            if (c.cls == ControlClass::Button && (c.style & kDefPush))
                defaultId = c.id;
        const QWidget* button = Item(defaultId);
        // A default id without a control is still sent. For a disabled button nothing is sent, yet
        // the key stays taken, so the focused control does not get it either.
        if (!button || button->isEnabled())
            OnCommand(defaultId, kBnClicked);
    } else if (key == kVkEscape) {
        if (CloseAllowed())
            OnCommand(IDCANCEL, kBnClicked);
        else
            OnCloseRefused();
    } else if (key == kVkF1) {
        OnHelp();
    } else {
        taken = false;
    }
}

void Dialog::AppendMenuSeparator() {
    // Command 0 is the separator mark, so an appended item needs another number to appear as text.
    menu_.push_back({0, {}});
}
void Dialog::AppendMenuItem(int command, std::string_view text) {
    menu_.push_back({command, std::string(text)});
}

namespace {
QString Utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
} // namespace

void Dialog::ShowWindowMenu(int x, int y) {
    if (!HasWindow())
        return;
    QMenu menu(d_->window);
    menu.setFont(d_->window->font()); // a popup takes no font from its parent
    if (template_->style & kMinimizeBox)
        menu.addAction(Utf8(LoadUiText(UiText::MenuMinimize)))->setData(kScMinimize);
    menu.addAction(Utf8(LoadUiText(UiText::MenuClose)))->setData(kScClose);
    for (const MenuItem& item : menu_) {
        if (item.command == 0)
            menu.addSeparator();
        else
            menu.addAction(QString::fromStdString(item.text))->setData(item.command);
    }
    if (const QAction* chosen = menu.exec(QPoint(x, y)))
        OnSysCommand(chosen->data().toInt());
}
