// The controls of platform/controls.h on Qt widgets. A control object exists before
// its window; the dialog attaches it to the widget of its id (see Dialog::Bind).
// Until then, and after the window is gone, every operation does nothing.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "controls.h"
#include "widget_ref.h"

class QWidget;

// Helpers shared by the control classes.
namespace qt_control {
void Enable(QWidget* widget, bool enabled);
bool IsEnabled(const QWidget* widget);
void SetFocus(QWidget* widget);
// The text a static shows for a text with mnemonic marks.
std::string StripPrefix(std::string_view text);
} // namespace qt_control

// What every control does the same way: attach to a widget, enable, take the focus.
// IsEnabled gives the control's own state, not that of its window.
template <class Interface> class QtControl : public Interface {
public:
    void Attach(QWidget* widget) { ref_.Reset(widget); }

    void Enable(bool enabled) override { qt_control::Enable(ref_.Get(), enabled); }
    bool IsEnabled() const override { return qt_control::IsEnabled(ref_.Get()); }
    void SetFocus() override { qt_control::SetFocus(ref_.Get()); }

protected:
    WidgetRef ref_;
};

// Push buttons (QAbstractButton). "&x" marks x as the mnemonic, "&&" is a plain "&".
class QtButton : public QtControl<TextControl> {
public:
    void SetText(std::string_view text) override;
    std::string Text() const override;
};

// Static texts (QLabel). Unless the label was made with the no-prefix style, "&&"
// shows as "&" and a single "&" is dropped, as static texts treat mnemonics.
class QtStatic : public QtControl<TextControl> {
public:
    void SetText(std::string_view text) override;
    std::string Text() const override;
};

// Drop-down list (QComboBox), unsorted: items keep the order of AddString.
class QtComboBox : public QtControl<ComboBox> {
public:
    void AddString(std::string_view text) override;
    int Count() const override;
    int CurSel() const override;
    // An index outside the list clears the selection.
    void SetCurSel(int index) override;
    std::string ItemText(int index) const;
    // What the user reads when pointing at the list or one of its entries; a marked
    // entry is drawn in bold so it stands out in the dropped list.
    void SetToolTip(std::string_view text);
    void SetItemToolTip(int index, std::string_view text);
    void SetItemMarked(int index, bool marked);
    // Calls handler before a click or a key reaches the list, so what the user
    // opens shows the state of that moment.
    void OnPopup(std::function<void()> handler);
};

// Smooth bar without text (QProgressBar). Positions outside the range are clamped
// to it; a new range clamps the position too.
class QtProgressBar : public QtControl<ProgressBar> {
public:
    // Also gives the bar its start: range 0..100, position 0.
    void Attach(QWidget* widget);

    void SetRange(int low, int high) override;
    void SetPos(int pos) override;
    int Pos() const override;
    void RepaintNow() override;
};
