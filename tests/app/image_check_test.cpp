// The window's start-up check of the two image files: the first one that does not
// open for reading is named in a message box, then the process ends with status -1
// (255).
#include "image_check.h"
#include "msgbox.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {
enum Kind { File, Missing, Directory, Unreadable, Fifo };

struct CheckCase {
    const char* name;
    Kind flash, eeprom;
    const char* flashName = "flash.hex";
    int status;
    std::string messages; // "caption|text" per message box
};

const CheckCase kChecks[] = {
    {"both present", File, File, "flash.hex", 0, ""},
    {"flash missing", Missing, File, "flash.hex", 255, "Error!!|File Error:[flash.hex]\n"},
    {"EEPROM missing", File, Missing, "flash.hex", 255, "Error!!|File Error:[eeprom.hex]\n"},
    {"both missing: only flash named", Missing, Missing, "flash.hex", 255,
     "Error!!|File Error:[flash.hex]\n"},
    {"flash is a directory", Directory, File, "flash.hex", 255, "Error!!|File Error:[flash.hex]\n"},
    {"EEPROM is a directory", File, Directory, "flash.hex", 255, "Error!!|File Error:[eeprom.hex]\n"},
    {"empty flash name", Missing, File, "", 255, "Error!!|File Error:[]\n"},
    // Looked for in UTF-8 and in the Shift-JIS bytes a Windows archive may have left.
    {"Japanese name", Missing, File, "書込み.hex", 255,
     "Error!!|File Error:[書込み.hex]\nno file of this name: looked for 書込み.hex (UTF-8) and "
     "$'\\x8f\\x91\\x8d\\x9e\\x82\\xdd.hex' (the same name in Shift-JIS, as an archive from Windows may leave it)\n"},
    {"EEPROM unreadable", File, Unreadable, "flash.hex", 255, "Error!!|File Error:[eeprom.hex]\n"},
    // Nobody writes to the FIFO: opening it for reading must not wait for a writer.
    {"flash is a FIFO", Fifo, File, "flash.hex", 255, "Error!!|File Error:[flash.hex]\n"},
    {"EEPROM is a FIFO", File, Fifo, "flash.hex", 255, "Error!!|File Error:[eeprom.hex]\n"},
    {"flash is a device", File, File, "/dev/zero", 255, "Error!!|File Error:[/dev/zero]\n"},
};

void Make(const TempDir& dir, const std::string& name, Kind kind) {
    if (name.empty() || kind == Missing)
        return;
    if (name.front() == '/')
        return; // a name outside dir, made by the system
    if (kind == Directory) {
        mkdir((dir / name).c_str(), 0755);
        return;
    }
    if (kind == Fifo) {
        mkfifo((dir / name).c_str(), 0644);
        return;
    }
    WriteFile(dir / name, ":0100000055AA\n:00000001FF\n");
    chmod((dir / name).c_str(), kind == Unreadable ? 0 : 0644);
}

// Runs CheckImageFiles in a child whose current directory is dir (the names are
// relative) and returns its exit status and the message boxes it showed.
std::pair<int, std::string> RunCheck(const TempDir& dir, const WriterSettings& s, bool unprivileged) {
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, "pipe failed"};
    const int status = RunInChild([&] {
        close(fds[0]);
        alarm(10); // a check blocked in open ends with SIGALRM
        // Root opens files whatever their mode; check an unreadable one as nobody.
        if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 77;
        if (chdir(dir.Path().c_str()) != 0)
            return 78;
        SetMessageBoxHandler([&](std::string_view text, std::string_view caption) {
            const std::string line = std::string(caption) + "|" + std::string(text) + "\n";
            [[maybe_unused]] const ssize_t n = write(fds[1], line.data(), line.size());
        });
        CheckImageFiles(s);
        return 0;
    });
    close(fds[1]);
    std::string messages;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        messages.append(buf, n);
    close(fds[0]);
    return {status, messages};
}

TEST(CheckImageFiles, NamesFirstUnreadableAndExits) {
    for (const auto& c : kChecks) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        chmod(dir.Path().c_str(), 0755);
        WriterSettings s;
        s.FLUSH_FILE = c.flashName;
        s.EEPROM_FILE = "eeprom.hex";
        Make(dir, s.FLUSH_FILE, c.flash);
        Make(dir, s.EEPROM_FILE, c.eeprom);
        const auto [status, messages] = RunCheck(dir, s, c.eeprom == Unreadable);
        if (status == 77) {
            GTEST_SKIP() << "cannot drop root privileges here";
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(messages, c.messages);
    }
}

} // namespace
