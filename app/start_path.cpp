#include "start_path.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "files.h"
#include "identity.h"
#include "settings.h"

Result<std::string> EnterStartPath(const std::string& path) {
    if (path.empty())
        return std::string();
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return Fail(path + ": " + (ec ? ec.message() : "No such file or directory"));
    // The file's name is kept before the directory changes under a relative one.
    const fs::path absolute = fs::absolute(path, ec);
    const bool folder = fs::is_directory(status);
    const fs::path dir = folder ? absolute : absolute.parent_path();
    if (!folder) {
        if (const Result<void> readable = CanReadRegularFile(absolute.string()); !readable)
            return Fail(path + ": " + readable.Reason());
    }
    fs::current_path(dir, ec);
    if (ec)
        return Fail(dir.string() + ": " + ec.message());
    NameFolderInImageError(true);
    return folder ? std::string() : absolute.string();
}

bool StartedFromDesktop() {
    // GLib's launchers (the menus of GNOME and Xfce, gio launch, gio open) set
    // GIO_LAUNCHED_DESKTOP_FILE_PID to the process they started, and with a desktop
    // file's path GIO_LAUNCHED_DESKTOP_FILE. Both pass on to everything that process
    // starts, so a program run in a terminal opened from the menu sees them too:
    // only our own process number counts.
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0' ? value : nullptr;
    };
    if (const char* pid = set("GIO_LAUNCHED_DESKTOP_FILE_PID"))
        return std::strtol(pid, nullptr, 10) == OwnProcessId();
    // Older launchers name the desktop entry only; launchers with startup
    // notification (KDE and others) pass a token.
    for (const char* name : {"GIO_LAUNCHED_DESKTOP_FILE", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
        if (set(name) != nullptr)
            return true;
    return false;
}

std::string MakeAbsolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}
