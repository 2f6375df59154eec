#include "ini.h"

#include "files.h"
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

// The value of a key line: what follows the first "=" up to the first NUL (texts
// are zero-terminated), trimmed, one pair of quotes removed. "=", NUL, blanks and
// quotes never occur inside a Shift-JIS character, so this works on its bytes too.
std::string_view ValueOf(std::string_view line) {
    std::string_view value = line.substr(line.find('=') + 1);
    return Unquote(Trim(value.substr(0, value.find('\0'))));
}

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
    return {Parsed::Key, Trim(line.substr(0, eq)), ValueOf(line)};
}

// The file's body after any byte-order mark, and its encoding: UTF-16 with a mark
// (FF FE little-endian, FE FF big-endian), UTF-8, or Shift-JIS for text that is not
// valid UTF-8. The lines of a UTF-16 file are kept as UTF-8, those of the others
// as their own bytes.
struct Body {
    enum Encoding { Utf8, Cp932, Utf16Le, Utf16Be } encoding;
    std::string_view bom, bytes; // bytes: the file after the mark
    std::string text;            // the lines
    bool Utf16() const { return encoding == Utf16Le || encoding == Utf16Be; }
};

Body SplitBody(std::string_view file) {
    Body body{Body::Utf8, {}, file, {}};
    if (file.substr(0, kBom.size()) == kBom) {
        body.bom = file.substr(0, kBom.size());
    } else if (file.substr(0, 2) == "\xFF\xFE" || file.substr(0, 2) == "\xFE\xFF") {
        body.bom = file.substr(0, 2);
        body.encoding = file[0] == '\xFE' ? Body::Utf16Be : Body::Utf16Le;
    }
    body.bytes = file.substr(body.bom.size());
    if (body.Utf16()) {
        body.text = Utf16ToUtf8(body.bytes, body.encoding == Body::Utf16Be);
    } else {
        body.text = body.bytes;
        if (!IsValidUtf8(body.bytes))
            body.encoding = Body::Cp932;
    }
    return body;
}
} // namespace

IniFile IniFile::Load(const std::string& path, std::string* problem) {
    std::string bytes;
    const FileRead file = ReadRegularFile(path, bytes);
    if (!file.Ok()) {
        if (problem)
            *problem = file.reason;
        return {};
    }
    return Parse(bytes);
}

IniFile IniFile::Parse(std::string_view bytes) {
    const Body body = SplitBody(bytes);
    IniFile ini;
    ini.cp932_ = body.encoding == Body::Cp932;
    // Keys before the first section, and in a repeated section, are never looked up:
    // only the first section of a name counts.
    SectionData* current = nullptr;
    for (const Line& line : SplitLines(body.text)) {
        const std::string decoded = ini.cp932_ ? Cp932ToUtf8(line.text) : std::string(line.text);
        const Parsed p = ParseLine(decoded);
        if (p.kind == Parsed::Section) {
            current = nullptr;
            if (!ini.Find(p.name))
                current = &ini.sections_.emplace_back(SectionData{std::string(p.name), {}});
        } else if (p.kind == Parsed::Key && current) {
            auto& keys = current->keys;
            const bool seen =
                std::any_of(keys.begin(), keys.end(), [&](const Entry& e) { return IEquals(e.key, p.name); });
            if (!seen)
                keys.push_back({std::string(p.name), std::string(p.value),
                                ini.cp932_ ? std::string(ValueOf(line.text)) : std::string()});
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

const IniFile::Entry* IniFile::FindKey(std::string_view section, std::string_view key) const {
    if (const SectionData* s = Find(section))
        for (const Entry& e : s->keys)
            if (IEquals(e.key, key))
                return &e;
    return nullptr;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
    if (const Entry* e = FindKey(section, key))
        return e->value;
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
    const Entry* e = FindKey(section, key);
    if (!e)
        return std::string(CutUtf8(def, bufferSize - 1));
    // A Shift-JIS text fills the buffer with its own bytes, and is converted after.
    if (cp932_)
        return Cp932ToUtf8(CutCp932(e->raw, bufferSize - 1));
    return std::string(CutUtf8(e->value, bufferSize - 1));
}

std::vector<std::pair<std::string, std::string>> IniFile::Section(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> keys;
    if (const SectionData* s = Find(section))
        for (const Entry& e : s->keys)
            keys.emplace_back(e.key, e.value);
    return keys;
}

namespace {
// The new lines with key set to value in the first section of that name, in the
// lines' own encoding (UTF-8 for a UTF-16 file, encoded after); nullopt when the value
// cannot be written in the file's encoding.
std::optional<std::string> WithKey(const Body& body, std::string_view section, std::string_view key,
                                   std::string_view value) {
    const bool cp932 = body.encoding == Body::Cp932;
    auto encode = [&](std::string_view s) {
        return cp932 ? Utf8ToCp932(s) : std::optional<std::string>(std::string(s));
    };
    const std::optional<std::string> newSection = encode(section), newKey = encode(key),
                                     newValue = encode(value);
    if (!newSection || !newKey || !newValue)
        return std::nullopt;

    const std::vector<Line> lines = SplitLines(body.text);
    const std::string_view eol = !lines.empty() && lines.front().eol == "\r\n" ? "\r\n" : "\n";
    bool inside = false;
    const Line* keyLine = nullptr;
    const Line* lastOfSection = nullptr; // the header or the section's last key line
    for (const Line& line : lines) {
        const std::string decoded = cp932 ? Cp932ToUtf8(line.text) : std::string(line.text);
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

    std::string out;
    const std::string_view all = body.text;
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

// The whole new file: the mark, then the lines in the file's encoding. nullopt when
// the file's text would not come back as it was (UTF-16 that is not, such as a lone
// surrogate or an odd length) or the value has no form in the file's encoding.
std::optional<std::string> NewFile(std::string_view file, std::string_view section, std::string_view key,
                                   std::string_view value) {
    const Body body = SplitBody(file);
    const bool bigEndian = body.encoding == Body::Utf16Be;
    if (body.Utf16() && Utf8ToUtf16(body.text, bigEndian) != body.bytes)
        return std::nullopt;
    std::optional<std::string> lines = WithKey(body, section, key, value);
    if (lines && body.Utf16())
        lines = Utf8ToUtf16(*lines, bigEndian);
    if (!lines)
        return std::nullopt;
    return std::string(body.bom) + *lines;
}

// Reading the mask means setting it for a moment; nothing else creates files while
// the program writes its settings.
mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool WriteAll(int fd, std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

enum class Replaced { Done, Failed, NotHere };

// Writes a temporary file beside target, syncs it and renames it over target, so a
// reader sees the old file or the new one, never half of one. NotHere when that
// way is closed: no temporary file can be made in the folder, the old owner and
// group cannot be given to it, or the rename fails.
Replaced ReplaceFile(const std::string& target, std::string_view content, const struct stat* old) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Replaced::NotHere;
    bool ok = WriteAll(fd, content);
    const mode_t mode = old ? old->st_mode & 07777 : 0666 & ~CurrentUmask();
    ok = ok && fchmod(fd, mode) == 0;
    // Another user's file keeps its owner: when the new file cannot be given it,
    // the old one is rewritten in place instead.
    const bool owned = !old || fchown(fd, old->st_uid, old->st_gid) == 0;
    ok = ok && owned && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    const bool renamed = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!renamed) {
        unlink(temp.c_str());
        return !owned || ok ? Replaced::NotHere : Replaced::Failed;
    }
    if (const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        fsync(dirFd); // makes the rename itself durable
        close(dirFd);
    }
    return Replaced::Done;
}

// Rewrites the file in place: the same inode, so hard links, mode, owner and group
// stay. Room for a longer text is taken first, so a full disk or a size limit fails
// before a byte changes; a write that fails later puts the old bytes back.
bool RewriteInPlace(const std::string& target, std::string_view content, std::string_view old, bool create) {
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0), 0666);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == old.size();
    if (ok && content.size() > old.size())
        ok = posix_fallocate(fd, 0, static_cast<off_t>(content.size())) == 0;
    bool changed = false;
    if (ok) {
        changed = true;
        ok = WriteAll(fd, content) &&
             (content.size() >= old.size() || ftruncate(fd, static_cast<off_t>(content.size())) == 0) &&
             fsync(fd) == 0;
    }
    if (!ok && (changed || content.size() > old.size())) {
        if (changed)
            WriteAll(fd, old);
        [[maybe_unused]] const int rc = ftruncate(fd, static_cast<off_t>(old.size()));
        fsync(fd);
    }
    return close(fd) == 0 && ok;
}
} // namespace

bool IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value) {
    // Write through a symbolic link instead of replacing the link with a file; a
    // link to a file not there yet gets it, made through the link.
    std::string target = path;
    bool throughLink = false;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        } else {
            throughLink = true;
        }
    }
    std::string old;
    const FileRead file = ReadRegularFile(target, old);
    if (!file.Ok() && file.end != FileRead::End::Missing)
        return false;
    const bool exists = file.Ok();
    // The rename would get past a read-only file in a writable directory.
    if (exists && access(target.c_str(), W_OK) != 0)
        return false;
    const std::optional<std::string> updated = exists ? NewFile(old, section, key, value)
                                                      : NewFile({}, section, key, value);
    if (!updated)
        return false;
    if (exists && *updated == old)
        return true;
    if (throughLink)
        return RewriteInPlace(target, *updated, {}, true);
    // A rename would give a file with other hard links a new inode of its own.
    if (exists && file.st.st_nlink > 1)
        return RewriteInPlace(target, *updated, old, false);
    switch (ReplaceFile(target, *updated, exists ? &file.st : nullptr)) {
    case Replaced::Done:
        return true;
    case Replaced::Failed:
        return false;
    case Replaced::NotHere:
        break;
    }
    return exists && RewriteInPlace(target, *updated, old, false);
}
