#include "about_dlg.h"

#include "ids.h"

// No owner given: the main dialog becomes the owner.
CAboutDlg::CAboutDlg() : Dialog(IDD_ABOUTBOX) {}
