#include "application.h"

#include <QApplication>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "icon.h"

namespace {
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Connects to the X server named by DISPLAY and disconnects again. libxcb is the
// library Qt's X platform uses; it is loaded here only for this question.
bool XServerAnswers() {
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (xcb == nullptr)
        return true; // no way to ask: let the toolkit try
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool answers = true;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        void* connection = connect(nullptr, nullptr);
        answers = hasError(connection) == 0;
        disconnect(connection);
    }
    dlclose(xcb);
    return answers;
}
} // namespace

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

bool GuiApplication::DisplayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool x = platform != nullptr && std::strncmp(platform, "xcb", 3) == 0;
    if (Set("QT_QPA_PLATFORM") && !x)
        return true; // offscreen, wayland, vnc...: the platform plugin judges
    if (!x && Set("WAYLAND_DISPLAY"))
        return true;
    return Set("DISPLAY") && XServerAnswers();
}
