// The process's window system connection (one QApplication), set up the way the
// program's application object asks for it.
#pragma once
#include <memory>
#include <string_view>

class Icon;
class QApplication;

class GuiApplication {
public:
    // argc and argv must outlive the object (Qt keeps them).
    GuiApplication(int& argc, char** argv);
    ~GuiApplication();

    // Names the place where the toolkit would keep per-user values. The program stores
    // nothing there; it only names it (the organisation name of Qt's settings).
    static void SetRegistryKey(std::string_view key);
    // The icon the desktop shows for the program's windows.
    static void SetIcon(const Icon& icon);
    // Whether a window can be shown: a display is named and, for X, answers. Without
    // one, constructing the object would end the process with an abort.
    static bool DisplayAvailable();

private:
    std::unique_ptr<QApplication> app_;
};
