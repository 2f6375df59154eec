#include "application.h"

#include <QApplication>

#include "icon.h"

GuiApplication::GuiApplication(int& argc, char** argv) : app_(std::make_unique<QApplication>(argc, argv)) {
    // The program ends when its dialog ends, not when a window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setDesktopFileName(QStringLiteral("kzbwriter"));
}

GuiApplication::~GuiApplication() = default;

void GuiApplication::SetRegistryKey(std::string_view key) {
    QCoreApplication::setOrganizationName(QString::fromUtf8(key.data(), qsizetype(key.size())));
}

void GuiApplication::SetIcon(const Icon& icon) {
    QApplication::setWindowIcon(icon.Get());
}
