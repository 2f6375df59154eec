// The window behind a Dialog (internal to platform/qt: includes Qt).
#pragma once
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <memory>

#include "dialog.h"
#include "qt_timer_host.h"

struct Dialog::Impl {
    // The window itself: hands painting, the close box and the context menu to
    // the dialog.
    class Window : public QDialog {
    public:
        Window(Dialog& dialog, QWidget* owner) : QDialog(owner), dialog_(dialog) {}
        bool ending = false; // closing through EndDialog

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            PaintContext dc(painter);
            dialog_.OnPaint(dc);
        }
        void closeEvent(QCloseEvent* event) override {
            if (ending) {
                event->accept();
                return;
            }
            event->ignore();
            dialog_.RouteClose();
        }
        // The base version is not called, since it would hide the window without a check of the
        // Close button.
        void reject() override { dialog_.RouteClose(); }
        void contextMenuEvent(QContextMenuEvent* event) override {
            dialog_.ShowWindowMenu(event->globalPos().x(), event->globalPos().y());
        }

    private:
        Dialog& dialog_;
    };

    // Sees every key press of the application first, before any control does, and
    // keeps those aimed at this dialog's window.
    class KeyFilter : public QObject {
    public:
        explicit KeyFilter(Dialog& dialog) : dialog_(dialog) {}

    protected:
        bool eventFilter(QObject* target, QEvent* event) override {
            if (event->type() != QEvent::KeyPress)
                return false;
            auto* widget = qobject_cast<QWidget*>(target);
            if (!widget || widget->window() != dialog_.d_->window)
                return false;
            const auto* key = static_cast<QKeyEvent*>(event);
            const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) {
                // The usual key for a context menu: the focused control's menu, as a
                // right click on it gives (the log's own, else the window menu).
                QWidget* at = widget->window() == dialog_.d_->window ? widget : dialog_.d_->window.data();
                const QPoint local = at->rect().center();
                QContextMenuEvent menu(QContextMenuEvent::Keyboard, local, at->mapToGlobal(local), key->modifiers());
                QApplication::sendEvent(at, &menu);
                return true;
            }
            if (key->key() == Qt::Key_Space && modifiers == Qt::AltModifier) {
                const QPoint at = dialog_.d_->window->mapToGlobal(QPoint(0, 0));
                dialog_.ShowWindowMenu(at.x(), at.y());
                return true;
            }
            if (modifiers != Qt::NoModifier)
                return false;
            int code = 0;
            switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                code = kVkReturn;
                break;
            case Qt::Key_Escape:
                code = kVkEscape;
                break;
            case Qt::Key_F1:
                code = kVkF1;
                break;
            default:
                return false;
            }
            bool taken = false;
            dialog_.HandleKey(code, taken);
            return taken;
        }

    private:
        Dialog& dialog_;
    };

    // Becomes null by itself when Qt deletes the window, for instance together with its parent
    // window.
    QPointer<Window> window;
    std::unique_ptr<KeyFilter> keys;
    std::unique_ptr<QtTimerHost> timers;
    BaseUnits base;
};
