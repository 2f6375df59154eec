// A dialog window built from a template of resources/ (controls, texts, positions in
// dialog units, styles). Its life:
// DoModal creates the window, binds the control objects (DoDataExchange), runs
// OnInitDialog, centres the window when OnInitDialog left its position alone,
// shows it and runs until EndDialog; then the window is destroyed (OnDestroy).
//
// Routing: a click on a button and a selection change in a combo box become
// OnCommand(id, code); timers OnTimer(id); the window menu (right click, Alt+Space)
// OnSysCommand; F1 OnHelp; painting OnPaint. The dialog's keyboard handling: Enter
// clicks the focused push button, or else sends the default button's command (the
// template's default button, else IDOK; not when that button is disabled); Escape
// and the close box send IDCANCEL (not while the IDCANCEL button is disabled).
// PreTranslateKeyDown sees the keys first.
//
// Window rectangles are those of the client area in screen coordinates: the window
// manager's frame is outside the program's reach and does not change size.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dialog_units.h"
#include "geometry.h"
#include "paint_context.h"

class QWidget;
class Icon;
class QtButton;
class QtStatic;
class QtComboBox;
class QtLogView;
class QtProgressBar;
class QtTimerHost;
class TimerHost;
struct DialogTemplate;

// Notification codes of OnCommand.
constexpr int kBnClicked = 0;
constexpr int kCbnSelChange = 1;

// Key codes given to PreTranslateKeyDown.
constexpr int kVkReturn = 0x0D;
constexpr int kVkEscape = 0x1B;
constexpr int kVkF1 = 0x70;

// Commands of the window menu that the window itself handles.
constexpr int kScMinimize = 0xF020;
constexpr int kScClose = 0xF060;

class Dialog {
public:
    // owner: the dialog this one belongs to (centred over it, modal to it); null
    // means the application's main dialog, if there is one when the window is made.
    explicit Dialog(int templateId, Dialog* owner = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // The EndDialog result; -1 when the window cannot be created.
    int DoModal();
    // Modeless: creates, initialises and shows the window (if its template shows it),
    // then returns. EndDialog then destroys the window at once.
    bool Create();
    void EndDialog(int result);
    // Runs OnDestroy and removes the window; a second call does nothing.
    void DestroyWindow();
    bool HasWindow() const;

    // Window operations.
    Rect WindowRect() const; // client area, screen coordinates
    Rect ClientRect() const; // (0, 0, width, height)
    void MoveWindow(int left, int top, int width, int height);
    Rect ItemWindowRect(int id) const; // screen coordinates
    void ScreenToClient(Rect& rect) const;
    void ShowItem(int id, bool show);
    bool IsItemVisible(int id) const; // the item's own flag, whether the window is shown or not
    int FocusedItem() const;          // id of the control with the focus; 0 for none
    bool IsIconic() const;
    int IconSize() const; // the size of a large icon, pixels
    void SetIcon(const Icon& icon);
    TimerHost& Timers();
    bool IsTimerArmed(int id) const;

    // The window menu: the window's own items (minimise, close) and the ones appended.
    void AppendMenuSeparator();
    void AppendMenuItem(int command, std::string_view text); // "&x": x is the mnemonic

    // The application's main dialog: the owner of dialogs made without one.
    static void SetMainDialog(Dialog* dialog);
    static Dialog* MainDialog();

    BaseUnits DialogBaseUnits() const;
    int TemplateId() const { return templateId_; }
    QWidget* Window() const;
    QWidget* Item(int id) const; // the first control of this id

protected:
    virtual void DoDataExchange() {}
    // true: the dialog puts the focus on its first tab stop.
    virtual bool OnInitDialog() { return true; }
    virtual void OnCommand(int id, int code);
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnTimer(int /*id*/) {}
    virtual void OnPaint(PaintContext& /*dc*/) {}
    virtual void OnSysCommand(int command);
    virtual void OnHelp() {}
    virtual void OnDestroy() {}
    // The close box, Escape or Enter's IDOK was turned away: the Close button is
    // disabled (a write is running).
    virtual void OnCloseRefused() {}
    // true: the key is taken; neither the dialog nor the control acts on it.
    virtual bool PreTranslateKeyDown(int /*key*/) { return false; }

    // Binds a control object to the control of this id (DDX_Control).
    void Bind(int id, QtButton& control);
    void Bind(int id, QtStatic& control);
    void Bind(int id, QtComboBox& control);
    void Bind(int id, QtLogView& control);
    void Bind(int id, QtProgressBar& control);

public:
    // Sends a command through the dialog's routing at once, like a control would.
    void SendCommand(int id, int code = kBnClicked) { OnCommand(id, code); }

private:
    bool Build(bool modal);
    void MakeWindow();
    void Centre();
    void HandleKey(int key, bool& taken);
    void ShowWindowMenu(int x, int y);
    void RouteClose();
    bool CloseAllowed() const; // the Close button (IDCANCEL), when there is one, is enabled

    struct MenuItem {
        int command; // 0: separator
        std::string text;
    };

    int templateId_;
    Dialog* owner_;
    const DialogTemplate* template_ = nullptr;
    struct Impl;
    std::unique_ptr<Impl> d_;
    std::vector<MenuItem> menu_;
    int result_ = 0;
    bool modal_ = false;
    bool destroyed_ = false;
};
