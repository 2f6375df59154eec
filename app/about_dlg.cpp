#include "about_dlg.h"

#include "ids.h"
#include "language.h"

// No owner given: the main dialog becomes the owner.
CAboutDlg::CAboutDlg() : Dialog(InEnglish() ? IDD_ABOUTBOX_EN : IDD_ABOUTBOX) {}
