/*
 * Holds the widget through a QPointer, which Qt clears on destruction and which never owns the
 * widget.
 */
#include "widget_ref.h"

#include <QPointer>
#include <QWidget>

struct WidgetRef::Data {
    QPointer<QWidget> widget;
};

WidgetRef::WidgetRef() : d_(std::make_unique<Data>()) {}
WidgetRef::~WidgetRef() = default;

void WidgetRef::Reset(QWidget* widget) {
    d_->widget = widget;
}
QWidget* WidgetRef::Get() const {
    return d_->widget.data();
}
