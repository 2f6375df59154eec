// Dialog templates as data: every control with its id, class, text, position and
// size in dialog units of the template's font, and its style. The window layer
// builds dialogs from these; nothing else lays out a window.
#pragma once
#include <cstdint>
#include <span>

enum class ControlClass { Button, Static, Edit, ComboBox, Progress };

// Style bits of controls and dialogs, named after what they do.
enum Style : uint32_t {
    kShown = 1u << 0,         // visible from the start
    kTabStop = 1u << 1,       // reached by Tab
    kGroup = 1u << 2,         // starts a group (arrow keys stay inside it)
    kDefPush = 1u << 3,       // button: the default button
    kMultiline = 1u << 4,     // button or edit: text on several lines
    kReadOnly = 1u << 5,      // edit: the user cannot change the text
    kAutoVScroll = 1u << 6,   // edit: scrolls up when a line is added at the bottom
    kBorder = 1u << 7,        // thin frame around the control
    kSmooth = 1u << 8,        // progress bar: one solid bar instead of blocks
    kOwnerDraw = 1u << 9,     // static: the owner paints it
    kIconImage = 1u << 10,    // static: shows the icon of ControlTemplate::icon
    kNoPrefix = 1u << 11,     // static: "&" shows as itself
    kVScroll = 1u << 12,      // vertical scroll bar (a combo box: in its list)
    kDropDownList = 1u << 13, // combo box: a list to choose from, no typing
    // dialog styles
    kCaption = 1u << 16,     // title bar
    kSysMenu = 1u << 17,     // window menu and close box
    kMinimizeBox = 1u << 18, // minimise box
    kModalFrame = 1u << 19,  // fixed-size dialog frame
    kAppWindow = 1u << 20,   // own taskbar entry
};

struct ControlTemplate {
    int id;
    ControlClass cls;
    const char* text; // UTF-8; nullptr for none
    int x, y, cx, cy; // dialog units
    uint32_t style;
    int icon = 0; // kIconImage: the icon's resource id
};

struct DialogTemplate {
    int id;
    int language; // 1041 Japanese, 1033 English (United States)
    const char* caption;
    const char* face; // font face name as the template gives it
    int pointSize;
    int x, y, cx, cy; // dialog units; cx, cy: the client area
    uint32_t style;
    std::span<const ControlTemplate> controls; // creation and tab order
};

// nullptr when no template has this id.
const DialogTemplate* FindDialogTemplate(int id);
