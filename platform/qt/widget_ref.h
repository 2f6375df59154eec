// A reference to a widget that turns null when the widget is destroyed, so a control
// object may outlive its window without dangling.
#pragma once
#include <memory>

class QWidget;

class WidgetRef {
public:
    WidgetRef();
    ~WidgetRef();
    WidgetRef(const WidgetRef&) = delete;
    WidgetRef& operator=(const WidgetRef&) = delete;

    void Reset(QWidget* widget);
    QWidget* Get() const;

private:
    struct Data;
    std::unique_ptr<Data> d_;
};
