#include "qt_controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QVariant>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>

namespace {
// Runs a handler before the combo box handles a click or a key, the ways a user
// opens its list. Owned by the combo box.
class OpenFilter : public QObject {
public:
    OpenFilter(QObject* owner, std::function<void()> handler) : QObject(owner), handler_(std::move(handler)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) && handler_)
            handler_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> handler_;
};

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
std::string ToUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}
} // namespace

namespace qt_control {
void Enable(QWidget* widget, bool enabled) {
    if (widget)
        widget->setEnabled(enabled);
}

// The control's own state, not that of its parent window (a modal box does not disable its owner here).
bool IsEnabled(const QWidget* widget) {
    return widget && !widget->testAttribute(Qt::WA_ForceDisabled);
}

void SetFocus(QWidget* widget) {
    if (widget)
        widget->setFocus(Qt::OtherFocusReason);
}

std::string StripPrefix(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size())
            ++i; // "&&" keeps the second "&", "&x" keeps x
        else if (text[i] == '&')
            continue;
        out += text[i];
    }
    return out;
}
} // namespace qt_control

// --- QtButton ---
void QtButton::SetText(std::string_view text) {
    if (auto* button = qobject_cast<QAbstractButton*>(ref_.Get()))
        button->setText(FromUtf8(text));
}

std::string QtButton::Text() const {
    auto* button = qobject_cast<QAbstractButton*>(ref_.Get());
    return button ? ToUtf8(button->text()) : std::string();
}

// --- QtStatic ---
void QtStatic::SetText(std::string_view text) {
    auto* label = qobject_cast<QLabel*>(ref_.Get());
    if (!label)
        return;
    // The label keeps the text as set, so Text() gives it back unchanged.
    label->setProperty("kzbText", FromUtf8(text));
    const bool noPrefix = label->property("kzbNoPrefix").toBool();
    label->setText(FromUtf8(noPrefix ? std::string(text) : qt_control::StripPrefix(text)));
    // The write sequence sets its stage texts while it holds the event loop for
    // seconds; paint now, or the user sees a stage only once the pass is over.
    label->repaint();
}

std::string QtStatic::Text() const {
    auto* label = qobject_cast<QLabel*>(ref_.Get());
    return label ? ToUtf8(label->property("kzbText").toString()) : std::string();
}

// --- QtComboBox ---
void QtComboBox::AddString(std::string_view text) {
    if (auto* combo = qobject_cast<QComboBox*>(ref_.Get()))
        combo->addItem(FromUtf8(text));
}

int QtComboBox::Count() const {
    auto* combo = qobject_cast<QComboBox*>(ref_.Get());
    return combo ? combo->count() : 0;
}

int QtComboBox::CurSel() const {
    auto* combo = qobject_cast<QComboBox*>(ref_.Get());
    return combo ? combo->currentIndex() : -1;
}

void QtComboBox::SetCurSel(int index) {
    auto* combo = qobject_cast<QComboBox*>(ref_.Get());
    if (!combo)
        return;
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

std::string QtComboBox::ItemText(int index) const {
    auto* combo = qobject_cast<QComboBox*>(ref_.Get());
    return combo ? ToUtf8(combo->itemText(index)) : std::string();
}

void QtComboBox::SetToolTip(std::string_view text) {
    if (QWidget* w = ref_.Get())
        w->setToolTip(FromUtf8(text));
}

void QtComboBox::SetItemToolTip(int index, std::string_view text) {
    if (auto* combo = qobject_cast<QComboBox*>(ref_.Get()))
        combo->setItemData(index, FromUtf8(text), Qt::ToolTipRole);
}

void QtComboBox::SetItemMarked(int index, bool marked) {
    auto* combo = qobject_cast<QComboBox*>(ref_.Get());
    if (!combo)
        return;
    QFont font = combo->font();
    font.setBold(marked);
    combo->setItemData(index, marked ? QVariant(font) : QVariant(), Qt::FontRole);
}

// Asking Qt for the list's popup window before it opens changes the window's focus
// handling, so the handler runs on what opens the list instead: a click or a key.
void QtComboBox::OnPopup(std::function<void()> handler) {
    if (auto* combo = qobject_cast<QComboBox*>(ref_.Get()))
        combo->installEventFilter(new OpenFilter(combo, std::move(handler)));
}

// --- QtProgressBar ---
void QtProgressBar::Attach(QWidget* widget) {
    ref_.Reset(widget);
    // A bar starts at range 0..100, position 0 (Qt's starts "reset", at -1).
    if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }
}

void QtProgressBar::SetRange(int low, int high) {
    auto* bar = qobject_cast<QProgressBar*>(ref_.Get());
    if (!bar)
        return;
    const int pos = bar->value();
    bar->setRange(low, std::max(low, high));
    bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

void QtProgressBar::SetPos(int pos) {
    if (auto* bar = qobject_cast<QProgressBar*>(ref_.Get()))
        bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

int QtProgressBar::Pos() const {
    auto* bar = qobject_cast<QProgressBar*>(ref_.Get());
    return bar ? bar->value() : 0;
}

void QtProgressBar::RepaintNow() {
    if (auto* bar = ref_.Get())
        bar->repaint();
}
