// The banner: a band in BACK_COLOR across the top of the client area, down to 10
// pixels above the hidden IDC_FLASH_WRITE button, with the title, version and notice
// texts of the settings on it. Minimised, the window shows its icon instead.
#include "ids.h"
#include "kzbwriter_dlg.h"

namespace {
constexpr int kBandGap = 10; // pixels between the band and IDC_FLASH_WRITE's top edge
constexpr int FW_EXTRALIGHT = 200;
constexpr int FW_LIGHT = 300;
} // namespace

void CKZBWriterDlg::OnPaint(PaintContext& dc) {
    if (IsIconic()) {
        const int size = IconSize();
        const Rect client = ClientRect();
        dc.DrawIcon((client.Width() - size + 1) / 2, (client.Height() - size + 1) / 2, size, AppIcon);
        return;
    }
    const Rect client = ClientRect();
    Rect button = ItemWindowRect(IDC_FLASH_WRITE);
    ScreenToClient(button);
    const Rect band{client.left, client.top, client.right, button.top - kBandGap};
    dc.FillRect(band, WriterSettings.BACK_COLOR);

    // Keys ending in "_W" give a font's height, those ending in "_H" its width.
    const auto& s = WriterSettings;
    dc.SelectFont({s.FONTL_W, s.FONTL_H, FW_LIGHT, s.FONT_NAME});
    dc.SetTextColor(s.FONT_COLOR);
    dc.TextOut(s.OEM_X, s.OEM_Y, s.OEM);
    dc.SelectFont({s.FONTS_W, s.FONTS_H, FW_EXTRALIGHT, s.FONT_NAME});
    dc.TextOut(s.VER_X, s.VER_Y, s.VER);
    dc.SelectFont({s.FONTC_W, s.FONTC_H, FW_EXTRALIGHT, s.FONT_NAME});
    dc.SetTextAlign(TextAlign::Right); // the notice ends at CPY_X
    dc.TextOut(s.CPY_X, s.CPY_Y, s.CPY);
}
