#include "dialog_builder.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "icon.h"
#include "qt_controls.h"
#include "string_table.h"

namespace {
QString Text(const ControlTemplate& c) {
    return c.text ? QString::fromUtf8(c.text) : QString();
}

QString Utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QWidget* MakeButton(const ControlTemplate& c, QWidget* parent) {
    auto* button = new QPushButton(Text(c), parent);
    // Enter is the dialog's business (see Dialog), not the button's own.
    button->setAutoDefault(false);
    button->setDefault((c.style & kDefPush) != 0);
    return button;
}

QWidget* MakeStatic(const ControlTemplate& c, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (c.style & kIconImage) {
        const Icon icon = Icon::Load(c.icon);
        const int size = label->style()->pixelMetric(QStyle::PM_LargeIconSize);
        label->setPixmap(icon.Get().pixmap(size, size));
        return label;
    }
    label->setWordWrap(true);
    label->setProperty("kzbNoPrefix", (c.style & kNoPrefix) != 0);
    label->setProperty("kzbText", Text(c));
    const std::string shown = c.style & kNoPrefix ? std::string(c.text ? c.text : "")
                                                  : qt_control::StripPrefix(c.text ? c.text : "");
    label->setText(QString::fromStdString(shown));
    return label;
}

// A read-only edit still selects, by mouse and keyboard, and copies: Ctrl+C, and a
// menu of its own on a right click (Copy, Select All, in the dialog's language and
// font) in place of the window menu.
void MakeCopyable(QPlainTextEdit* edit) {
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(edit, &QWidget::customContextMenuRequested, edit, [edit](const QPoint& at) {
        QMenu menu(edit);
        menu.setFont(edit->window()->font()); // a popup takes no font from its parent
        menu.addAction(Utf8(LoadUiText(UiText::LogCopy)), edit, &QPlainTextEdit::copy)
            ->setEnabled(edit->textCursor().hasSelection());
        menu.addAction(Utf8(LoadUiText(UiText::LogSelectAll)), edit, &QPlainTextEdit::selectAll)
            ->setEnabled(!edit->document()->isEmpty());
        menu.exec(edit->viewport()->mapToGlobal(at));
    });
}

QWidget* MakeEdit(const ControlTemplate& c, QWidget* parent) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setReadOnly((c.style & kReadOnly) != 0);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy((c.style & kVScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode((c.style & kMultiline) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    edit->setTabChangesFocus(true);
    edit->setFrameShape((c.style & kBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
    edit->document()->setDocumentMargin(2);
    if (c.style & kReadOnly) {
        // A read-only edit sits on the window's own colour: it reads as a display, not an input.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
        MakeCopyable(edit);
    }
    return edit;
}

QWidget* MakeCombo(const ControlTemplate&, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    // A list that drops down below the box with the rows the template leaves room
    // for, rather than the style's own popup over it, which ignores that count.
    combo->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    // A list has no menu of its own, and QComboBox would swallow the request: a right
    // click or a menu key on it opens the window menu, as anywhere else.
    combo->setContextMenuPolicy(Qt::NoContextMenu);
    return combo;
}

QWidget* MakeProgress(const ControlTemplate&, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

Qt::FocusPolicy FocusPolicyOf(const ControlTemplate& c) {
    if (c.cls == ControlClass::Static || c.cls == ControlClass::Progress)
        return Qt::NoFocus;
    // Controls that are no tab stops still take the focus when clicked.
    return (c.style & kTabStop) ? Qt::StrongFocus : Qt::ClickFocus;
}

constexpr int kDropDownRows = 30;

// Height of a top-aligned line of text: the font's ascent, then room for the ink
// below the baseline. Some fonts draw 'g', 'j', 'p' and 'y' deeper than the descent
// they declare (VL PGothic at 9 points: 1.7 px declared, 3 px drawn), and the
// template's 8 units round to the declared height only: at 2x they cut those
// letters. Such letters are measured besides the text, for texts set later.
int OneLineHeight(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    const QRectF ink = metrics.tightBoundingRect(text).united(metrics.tightBoundingRect(QStringLiteral("gjpqy")));
    return static_cast<int>(std::ceil(metrics.ascent() + std::max(metrics.descent(), ink.bottom())));
}

void Place(QWidget* widget, const ControlTemplate& c, const BaseUnits& base) {
    PixelRect r = MapDialogRect(c.x, c.y, c.cx, c.cy, base);
    if (c.cls == ControlClass::ComboBox) {
        // The template's height includes the dropped-down list; the closed box is as
        // high as its font needs. The list drops down up to 30 rows whatever that
        // height: a short template would show only a few of the 127 ports.
        auto* combo = static_cast<QComboBox*>(widget);
        const int fontHeight = QFontMetrics(combo->font()).height();
        // The closed box: the font's height and its frame, 8 pixels.
        const int closed = std::min(combo->sizeHint().height(), fontHeight + 8);
        combo->setMaxVisibleItems(kDropDownRows);
        r.height = closed;
    } else if (c.style & kIconImage) {
        // An icon static sizes itself to the icon.
        const int size = widget->style()->pixelMetric(QStyle::PM_LargeIconSize);
        r.width = r.height = size;
    } else if (c.cls == ControlClass::Static) {
        const QFontMetrics metrics(widget->font());
        if (r.height < 2 * metrics.height())
            r.height = std::max(r.height, OneLineHeight(widget->font(), Text(c)));
    }
    widget->setGeometry(r.x, r.y, r.width, r.height);
}
} // namespace

QWidget* CreateControl(const ControlTemplate& c, QWidget* parent, const BaseUnits& base) {
    QWidget* widget = nullptr;
    switch (c.cls) {
    case ControlClass::Button:
        widget = MakeButton(c, parent);
        break;
    case ControlClass::Static:
        widget = MakeStatic(c, parent);
        break;
    case ControlClass::Edit:
        widget = MakeEdit(c, parent);
        break;
    case ControlClass::ComboBox:
        widget = MakeCombo(c, parent);
        break;
    case ControlClass::Progress:
        widget = MakeProgress(c, parent);
        break;
    }
    widget->setProperty("kzbId", c.id);
    widget->setObjectName(QStringLiteral("ctl%1").arg(c.id));
    widget->setFocusPolicy(FocusPolicyOf(c));
    Place(widget, c, base);
    widget->setVisible((c.style & kShown) != 0);
    return widget;
}

int ControlIdOf(const QWidget* widget) {
    for (; widget; widget = widget->parentWidget()) {
        const QVariant id = widget->property("kzbId");
        if (id.isValid())
            return id.toInt();
        if (widget->isWindow())
            break;
    }
    return 0;
}
