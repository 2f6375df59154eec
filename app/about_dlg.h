// The About box: template IDD_ABOUTBOX (IDD_ABOUTBOX_EN with --lang en) with the
// icon, the version and the copyright notice; modal, centred over the main window,
// closed by OK, Escape or its close box.
#pragma once
#include "dialog.h"

class CAboutDlg : public Dialog {
public:
    CAboutDlg();
};
