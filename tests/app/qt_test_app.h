// The one QApplication of a test program, offscreen unless QT_QPA_PLATFORM says
// otherwise, created on first use (not at start-up, so listing tests needs no display).
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "temp_dir.h"

// fontconfig keeps a cache for the life of the process; the leak checker of the
// sanitizer build would count it. (The folder's one test program includes this.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "app_test";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window keeps a record of every write: never in the user's own store.
    static const bool stateMoved = [] {
        const std::string state =
            std::string("/tmp/kzbwriter-test-state-") + KZB_TEST_STATE_TAG + "-" + std::to_string(getuid());
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        unsetenv("KZB_RECORDS");
        return true;
    }();
    (void)stateMoved;
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// A scratch directory that is the current directory while the object lives: the
// program reads its settings file from there.
class ScratchCwd {
public:
    ScratchCwd() {
        char buffer[4096];
        old_ = getcwd(buffer, sizeof buffer) ? buffer : "/";
        if (chdir(dir_.Path().c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << dir_.Path();
    }
    ~ScratchCwd() {
        if (chdir(old_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << old_;
    }
    std::string operator/(std::string_view name) const { return dir_ / name; }
    // Both default image files, empty: enough for the start-up check.
    void AddImages() const {
        // 16 data bytes: the start-up check reads the images as avrdude would.
        const char* const image = ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
        WriteFile(dir_ / "kzb7_flush_20070412_1.hex", image);
        WriteFile(dir_ / "kzb7_eeprom_20070412_1.hex", image);
    }

private:
    TempDir dir_;
    std::string old_;
};
