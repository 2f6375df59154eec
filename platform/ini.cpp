#include "ini.h"

#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t\r\v\f";

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
            return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::string_view Unquote(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// One line of a file: its text and its own line end ("\r\n", "\n", or "" on a last
// line without one).
struct Line {
    size_t begin;
    std::string_view text, eol;
};

std::vector<Line> SplitLines(std::string_view body) {
    std::vector<Line> lines;
    for (size_t pos = 0; pos < body.size();) {
        const size_t nl = body.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back({pos, body.substr(pos), {}});
            break;
        }
        const size_t textEnd = nl > pos && body[nl - 1] == '\r' ? nl - 1 : nl;
        lines.push_back({pos, body.substr(pos, textEnd - pos), body.substr(textEnd, nl + 1 - textEnd)});
        pos = nl + 1;
    }
    return lines;
}

struct Parsed {
    enum Kind { Other, Section, Key } kind = Other;
    std::string_view name, value;
};

// Comments (";"), blank lines, a "[" without "]" and lines without "=" are Other.
Parsed ParseLine(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() == ';')
        return {};
    if (line.front() == '[') {
        const size_t close = line.find(']');
        if (close == std::string_view::npos)
            return {};
        return {Parsed::Section, Trim(line.substr(1, close - 1)), {}};
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)).empty())
        return {};
    return {Parsed::Key, Trim(line.substr(0, eq)), Unquote(Trim(line.substr(eq + 1)))};
}

// The file's body after any byte-order mark, and whether it is Shift-JIS: text that
// is not valid UTF-8 is taken for CP932.
struct Body {
    std::string_view bom, bytes;
    bool cp932;
};

Body SplitBody(std::string_view file) {
    std::string_view bom;
    if (file.substr(0, kBom.size()) == kBom) {
        bom = file.substr(0, kBom.size());
        file.remove_prefix(kBom.size());
    }
    return {bom, file, !IsValidUtf8(file)};
}

// Reads a regular file whole. A missing file is not an error: exists is false.
bool ReadFile(const std::string& path, std::string& out, struct stat& st, bool& exists) {
    exists = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char chunk[4096];
    for (ssize_t n = 1; ok && n > 0;) {
        n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n >= 0;
        if (n > 0)
            out.append(chunk, n);
    }
    close(fd);
    exists = ok;
    return ok;
}
} // namespace

IniFile IniFile::Load(const std::string& path) {
    std::string bytes;
    struct stat st;
    bool exists;
    if (!ReadFile(path, bytes, st, exists) || !exists)
        return {};
    return Parse(bytes);
}

IniFile IniFile::Parse(std::string_view bytes) {
    const Body body = SplitBody(bytes);
    const std::string text = body.cp932 ? Cp932ToUtf8(body.bytes) : std::string(body.bytes);
    IniFile ini;
    // Keys before the first section, and in a repeated section, are never looked up:
    // only the first section of a name counts.
    SectionData* current = nullptr;
    for (const Line& line : SplitLines(text)) {
        const Parsed p = ParseLine(line.text);
        if (p.kind == Parsed::Section) {
            current = nullptr;
            if (!ini.Find(p.name))
                current = &ini.sections_.emplace_back(SectionData{std::string(p.name), {}});
        } else if (p.kind == Parsed::Key && current) {
            auto& keys = current->keys;
            const bool seen = std::any_of(keys.begin(), keys.end(),
                                          [&](const auto& kv) { return IEquals(kv.first, p.name); });
            if (!seen)
                keys.emplace_back(p.name, p.value);
        }
    }
    return ini;
}

const IniFile::SectionData* IniFile::Find(std::string_view section) const {
    for (const SectionData& s : sections_)
        if (IEquals(s.name, section))
            return &s;
    return nullptr;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
    if (const SectionData* s = Find(section))
        for (const auto& [k, v] : s->keys)
            if (IEquals(k, key))
                return v;
    return std::nullopt;
}

int IniFile::GetInt(std::string_view section, std::string_view key, int def) const {
    const std::optional<std::string> value = Get(section, key);
    if (!value || value->empty())
        return def;
    std::string_view s = Trim(*value);
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '-' || s.front() == '+'))
        s.remove_prefix(1);
    uint32_t base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // Numbers wrap around at 32 bits: "0xFFFFFFFF" reads as -1.
    uint32_t n = 0;
    for (char c : s) {
        const uint32_t digit = c >= '0' && c <= '9'   ? c - '0'
                               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : 99;
        if (digit >= base)
            break;
        n = n * base + digit;
    }
    return static_cast<int>(negative ? 0u - n : n);
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view def,
                               size_t bufferSize) const {
    if (bufferSize == 0)
        return {};
    const std::optional<std::string> value = Get(section, key);
    return std::string(CutUtf8(value ? std::string_view(*value) : def, bufferSize - 1));
}

std::vector<std::pair<std::string, std::string>> IniFile::Section(std::string_view section) const {
    const SectionData* s = Find(section);
    return s ? s->keys : std::vector<std::pair<std::string, std::string>>{};
}

namespace {
// The new file text with key set to value in the first section of that name; nullopt
// when the value cannot be written in the file's encoding.
std::optional<std::string> WithKey(std::string_view file, std::string_view section, std::string_view key,
                                   std::string_view value) {
    const Body body = SplitBody(file);
    auto encode = [&](std::string_view s) {
        return body.cp932 ? Utf8ToCp932(s) : std::optional<std::string>(std::string(s));
    };
    const std::optional<std::string> newSection = encode(section), newKey = encode(key),
                                     newValue = encode(value);
    if (!newSection || !newKey || !newValue)
        return std::nullopt;

    const std::vector<Line> lines = SplitLines(body.bytes);
    const std::string_view eol = !lines.empty() && lines.front().eol == "\r\n" ? "\r\n" : "\n";
    bool inside = false;
    const Line* keyLine = nullptr;
    const Line* lastOfSection = nullptr; // the header or the section's last key line
    for (const Line& line : lines) {
        const std::string decoded = body.cp932 ? Cp932ToUtf8(line.text) : std::string(line.text);
        const Parsed p = ParseLine(decoded);
        if (p.kind == Parsed::Section && inside)
            break;
        if (p.kind == Parsed::Section && IEquals(p.name, section)) {
            inside = true;
            lastOfSection = &line;
        } else if (p.kind == Parsed::Key && inside) {
            if (IEquals(p.name, key)) {
                keyLine = &line;
                break;
            }
            lastOfSection = &line;
        }
    }

    std::string out(body.bom);
    const std::string_view all = body.bytes;
    if (keyLine) {
        // Keep the key as written and the blanks after "="; only the value changes.
        // "=" and blanks never occur inside a Shift-JIS character, so bytes work here.
        const size_t eq = keyLine->text.find('=');
        const size_t valueAt = keyLine->text.find_first_not_of(" \t", eq + 1);
        const size_t keep = valueAt == std::string_view::npos ? keyLine->text.size() : valueAt;
        out.append(all.substr(0, keyLine->begin)).append(keyLine->text.substr(0, keep)).append(*newValue);
        out.append(all.substr(keyLine->begin + keyLine->text.size()));
    } else if (lastOfSection) {
        const size_t after = lastOfSection->begin + lastOfSection->text.size() + lastOfSection->eol.size();
        out.append(all.substr(0, after));
        if (lastOfSection->eol.empty())
            out.append(eol);
        out.append(*newKey).append("=").append(*newValue).append(eol).append(all.substr(after));
    } else {
        out.append(all);
        if (!lines.empty() && lines.back().eol.empty())
            out.append(eol);
        if (!lines.empty() && !Trim(lines.back().text).empty())
            out.append(eol); // a blank line between sections
        out.append("[").append(*newSection).append("]").append(eol);
        out.append(*newKey).append("=").append(*newValue).append(eol);
    }
    return out;
}

// Reading the mask means setting it for a moment; nothing else creates files while
// the program writes its settings.
mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Writes a temporary file beside target, syncs it and renames it over target, so a
// reader sees the old file or the new one, never half of one.
bool ReplaceFile(const std::string& target, std::string_view content, const struct stat* old) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < content.size();) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    const mode_t mode = old ? old->st_mode & 07777 : 0666 & ~CurrentUmask();
    ok = ok && fchmod(fd, mode) == 0;
    // Keep the old owner and group; that takes root unless they are ours anyway, and
    // the text matters more than the owner.
    [[maybe_unused]] const int chowned = ok && old ? fchown(fd, old->st_uid, old->st_gid) : 0;
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    if (const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        fsync(dirFd); // makes the rename itself durable
        close(dirFd);
    }
    return true;
}
} // namespace

bool IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value) {
    // Write through a symbolic link instead of replacing the link with a file.
    std::string target = path;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        if (char* real = realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    std::string old;
    bool exists;
    if (!ReadFile(target, old, st, exists))
        return false;
    // The rename would get past a read-only file in a writable directory.
    if (exists && access(target.c_str(), W_OK) != 0)
        return false;
    const std::optional<std::string> updated = WithKey(old, section, key, value);
    if (!updated)
        return false;
    if (exists && *updated == old)
        return true;
    return ReplaceFile(target, *updated, exists ? &st : nullptr);
}
