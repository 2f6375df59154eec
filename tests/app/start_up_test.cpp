// The program's start-up outside the window's own tests: a missing image ends the
// process before any window is shown, and --version reads the version record.
#include <gtest/gtest.h>

#include <QWidget>
#include <cstdio>

#include <filesystem>
#include <unistd.h>

#include "kzbwriter_dlg.h"
#include "msgbox.h"
#include "qt_test_app.h"
#include "start_path.h"

namespace {
// In a child process of its own (this test program starts no Qt in the parent).
TEST(StartUp, MissingImageEndsWithStatus255BeforeAnyWindowIsShown) {
    struct Case {
        const char* present;
        const char* message;
    };
    const Case cases[] = {
        {"kzb7_flush_20070412_1.hex", "File Error:[kzb7_eeprom_20070412_1.hex]|Error!!|visible windows 0"},
        {"kzb7_eeprom_20070412_1.hex", "File Error:[kzb7_flush_20070412_1.hex]|Error!!|visible windows 0"},
    };
    for (const Case& c : cases) {
        ScratchCwd cwd;
        WriteFile(cwd / c.present, "");
        const std::string record = cwd / "message.txt";
        const int status = RunInChild([&] {
            TestApp();
            SetMessageBoxHandler([&](std::string_view text, std::string_view caption) {
                int visible = 0;
                for (const QWidget* w : QApplication::topLevelWidgets())
                    visible += w->isVisible();
                WriteFile(record, std::string(text) + "|" + std::string(caption) + "|visible windows " +
                                      std::to_string(visible));
            });
            CKZBWriterDlg dlg;
            Dialog::SetMainDialog(&dlg);
            dlg.DoModal();
            return 0; // not reached
        });
        EXPECT_EQ(status, 255) << c.present;
        EXPECT_EQ(ReadFile(record).value_or("(no message)"), c.message);
        EXPECT_FALSE(ReadFile(cwd / "KZBWriter.ini")) << "the port was saved"; // no OnDestroy
    }
}

// `kzbwriter PATH`: the window reads the settings file PATH names (or KZBWriter.ini in
// the folder PATH names), looks for the images in that folder, and its message names
// the folder, which is not plain to see from the desktop.
TEST(StartUp, PathNamesTheFolderAndTheSettingsFile) {
    struct Case {
        const char* path;
        const char* missing;
    };
    const Case cases[] = {
        {"board", "from-folder.eep"},
        {"board/line2.ini", "from-line2.eep"},
    };
    for (const Case& c : cases) {
        ScratchCwd cwd;
        std::filesystem::create_directory(cwd / "board");
        WriteFile(cwd / "board/flash.hex", "");
        WriteFile(cwd / "board/KZBWriter.ini", "[FILE]\nFLUSH_FILE=flash.hex\nEEPROM_FILE=from-folder.eep\n");
        WriteFile(cwd / "board/line2.ini", "[FILE]\nFLUSH_FILE=flash.hex\nEEPROM_FILE=from-line2.eep\n");
        const std::string record = cwd / "message.txt";
        const int status = RunInChild([&] {
            const Result<std::string> entered = EnterStartPath(c.path);
            if (!entered)
                return 1;
            TestApp();
            SetMessageBoxHandler([&](std::string_view text, std::string_view) { WriteFile(record, std::string(text)); });
            WindowChoices choices;
            choices.settings.pathFile = *entered;
            CKZBWriterDlg dlg(choices);
            Dialog::SetMainDialog(&dlg);
            dlg.DoModal();
            return 0; // not reached
        });
        EXPECT_EQ(status, 255) << c.path;
        const std::string folder = std::filesystem::canonical(cwd / "board").string();
        EXPECT_EQ(ReadFile(record).value_or("(no message)"),
                  std::string("File Error:[") + c.missing + "]\nFolder: " + folder)
            << c.path;
    }
}

TEST(StartUp, VersionComesFromTheVersionRecord) {
    FILE* out = popen(KZBWRITER_PATH " --version", "r");
    ASSERT_NE(out, nullptr);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    EXPECT_EQ(pclose(out), 0);
    EXPECT_STREQ(line, "KZBWriter 4.0.0.0\n");
}
// A menu start is known by the variables the launchers set. GLib's name the process
// they started; a terminal opened from the menu passes them on to what runs in it,
// which was not started from the menu.
TEST(StartUp, MenuStartIsKnownByTheLaunchersVariables) {
    const std::string self = std::to_string(getpid());
    const std::string other = std::to_string(getpid() + 1);
    struct Case {
        std::vector<std::pair<const char*, std::string>> set;
        bool fromDesktop;
    };
    const Case cases[] = {
        {{}, false},
        {{{"GIO_LAUNCHED_DESKTOP_FILE_PID", self}}, true},
        {{{"GIO_LAUNCHED_DESKTOP_FILE_PID", other}}, false},
        {{{"GIO_LAUNCHED_DESKTOP_FILE_PID", other}, {"GIO_LAUNCHED_DESKTOP_FILE", "/usr/share/applications/x.desktop"}},
         false},
        {{{"GIO_LAUNCHED_DESKTOP_FILE", "/usr/share/applications/kzbwriter.desktop"}}, true},
        {{{"DESKTOP_STARTUP_ID", "kde-123"}}, true},
        {{{"XDG_ACTIVATION_TOKEN", "abc"}}, true},
        {{{"DESKTOP_STARTUP_ID", ""}}, false},
    };
    const char* names[] = {"GIO_LAUNCHED_DESKTOP_FILE_PID", "GIO_LAUNCHED_DESKTOP_FILE", "DESKTOP_STARTUP_ID",
                           "XDG_ACTIVATION_TOKEN"};
    for (const Case& c : cases) {
        for (const char* name : names)
            unsetenv(name);
        std::string shown;
        for (const auto& [name, value] : c.set) {
            setenv(name, value.c_str(), 1);
            shown += std::string(name) + "=" + value + " ";
        }
        EXPECT_EQ(StartedFromDesktop(), c.fromDesktop) << shown;
    }
    for (const char* name : names)
        unsetenv(name);
}

} // namespace
