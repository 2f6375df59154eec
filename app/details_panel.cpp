// The details panel: the details button shows the log view with the window at its
// full size, or hides it and shrinks the window to the part above it.
#include "ids.h"
#include "kzbwriter_dlg.h"
#include "string_table.h"

namespace {
constexpr int kCollapseMargin = 10; // pixels, whatever the font
} // namespace

// Both sizes come from the stored full rectangle and the log view's own height,
// never from the current size, so any number of toggles gives the same two sizes.
// The top-left corner stays where it is.
void CKZBWriterDlg::OnDetails() {
    const Rect current = WindowRect();
    const int width = FullWindowRect.Width();
    const int height = FullWindowRect.Height();
    if (DetailsShown == 0) {
        ShowItem(IDC_LOG, true);
        DetailsButton.SetText(LoadUiText(UiText::HideDetails));
        MoveWindow(current.left, current.top, width, height);
        DetailsShown = 1;
    } else {
        ShowItem(IDC_LOG, false);
        DetailsButton.SetText(LoadUiText(UiText::ShowDetails));
        const Rect log = ItemWindowRect(IDC_LOG);
        MoveWindow(current.left, current.top, width, height - log.Height() - kCollapseMargin);
        DetailsShown = 0;
    }
}
