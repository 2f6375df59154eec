#include "kzbwriter_app.h"

#include <cstdio>

#include "application.h"
#include "batch.h"
#include "icon.h"
#include "ids.h"
#include "kzbwriter_dlg.h"
#include "msgbox.h"
#include "qt_message_box.h"

namespace {
// Only names where the toolkit would keep per-user values; nothing is stored there.
constexpr const char* kRegistryKey = "Flash ROM & EEPROM Writer for KZB";
} // namespace

CKZBWriterApp theApp;

bool CKZBWriterApp::InitInstance(const WindowChoices& choices) {
    GuiApplication::SetRegistryKey(kRegistryKey);
    GuiApplication::SetIcon(Icon::Load(IDR_MAINFRAME));

    CKZBWriterDlg dlg(choices);
    Dialog::SetMainDialog(&dlg);
    MessageBoxHandler previous = SetMessageBoxHandler(QtMessageBoxHandler(dlg));
    dlg.DoModal();
    SetMessageBoxHandler(std::move(previous));
    Dialog::SetMainDialog(nullptr);
    return false;
}

int RunWindow(int& argc, char** argv, const WindowChoices& choices) {
    if (!GuiApplication::DisplayAvailable()) {
        std::fprintf(stderr, "kzbwriter: no display to show the window on (DISPLAY is not set or does not answer);\n"
                             "kzbwriter --batch writes without a window\n");
        return kExitNoDisplay;
    }
    GuiApplication gui(argc, argv);
    theApp.InitInstance(choices);
    return 0;
}
