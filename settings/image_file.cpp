/*
 * Finds a firmware image on disk, reads it and checks that it suits its memory. ReadFirmwareImage
 * resolves the name through FindImageOnDisk, limits the size, parses the Intel HEX text and hashes
 * that same text, so the digest and the decoded bytes come from one read. CheckBootSection then
 * works on the flags that parsing filled in. FileSha256 shares the name lookup but reads the file
 * by itself, and reports failure as an empty string where the checks give a reason.
 */
#include "image_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "files.h"
#include "ihex.h"
#include "text.h"

size_t MaxImageFileBytes(Memory memory) {
    return MemoryBytes(memory) * 32;
}

namespace {
// "128 KiB", "4 MiB".
std::string SizeText(size_t bytes) {
    // Whole MiB are used only when the size divides evenly: 1.5 MiB is shown as "1536 KiB".
    return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                      : std::to_string(bytes / 1024) + " KiB";
}

bool Exists(const std::string& path) {
    // With an error_code the call does not throw; a path that cannot be examined, say for lack of
    // permission on a folder, counts as absent.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The names looked for, when the name has a Shift-JIS form of its own; else empty.
std::string BothNamesLookedFor(const std::string& name) {
    const std::optional<std::string> bytes = Utf8ToCp932(name);
    if (!bytes || *bytes == name)
        return {};
    return "no file of this name: looked for " + ShellWord(name) + " (UTF-8) and " + ShellWord(*bytes) +
           " (the same name in Shift-JIS, as an archive from Windows may leave it)";
}
} // namespace

ImageOnDisk FindImageOnDisk(const std::string& name) {
    if (name.empty() || Exists(name))
        return {name, false};
    // Part by part: the folders outside the archive keep their UTF-8 names.
    std::string path = name.front() == '/' ? "/" : "";
    bool cp932 = false;
    size_t at = 0;
    while (at < name.size()) {
        // min turns the npos after the last slash into the name's length. For "a/b" the parts are
        // [0,1) and [2,3), then at becomes 4 and the loop ends.
        const size_t slash = std::min(name.find('/', at), name.size());
        const std::string part = name.substr(at, slash - at);
        at = slash + 1;
        if (part.empty())
            continue;
        const std::string joined = path.empty() || path.back() == '/' ? path : path + "/";
        if (Exists(joined + part)) {
            path = joined + part;
            continue;
        }
        // Only a part missing under its UTF-8 name is tried in CP932, so one path can mix both; a
        // part missing in both forms ends the search.
        const std::optional<std::string> bytes = Utf8ToCp932(part);
        if (!bytes || *bytes == part || !Exists(joined + *bytes))
            return {};
        path = joined + *bytes;
        cp932 = true;
    }
    // Without cp932, every part was found as written although the whole name was not, as with
    // "x.hex/" for a plain file. That counts as not found, so no altered name is opened.
    return {cp932 ? path : std::string(), cp932};
}

Result<void> CheckImageFound(const std::string& name) {
    if (!FindImageOnDisk(name).name.empty())
        return Done();
    return Fail(BothNamesLookedFor(name));
}

std::string ImageFoundAsNote(const FirmwareImage& image, Memory memory) {
    return std::string("the ") + RowOf(memory).shownName + " image " + image.path +
           " is on disk under its Shift-JIS (CP932) name " + ShellWord(image.foundAs) +
           ", as an archive from Windows leaves names unpacked without conversion; it is read from there.";
}

Result<FirmwareImage> ReadFirmwareImage(const std::string& path, Memory memory) {
    FirmwareImage image;
    image.path = path;
    const ImageOnDisk onDisk = FindImageOnDisk(path);
    // A missing file is reported here only when two names were tried. Otherwise the read below
    // runs on the path as written and supplies the reason.
    if (onDisk.name.empty())
        if (std::string both = BothNamesLookedFor(path); !both.empty())
            return Fail(std::move(both));
    if (onDisk.cp932)
        image.foundAs = onDisk.name;
    std::string text;
    const FileRead file =
        ReadRegularFile(onDisk.name.empty() ? path : onDisk.name, text, MaxImageFileBytes(memory));
    if (file.end == FileRead::End::TooLarge)
        return Fail("the file holds " + std::to_string(file.size) +
                    " bytes, more than any Intel HEX image of the " + SizeText(MemoryBytes(memory)) + " " +
                    RowOf(memory).shownName + " can (at most " + SizeText(MaxImageFileBytes(memory)) + ")");
    if (!file.Ok())
        return Fail(file.reason);
    std::string error;
    if (!intelhex::ParseIntelHex(text, image.bytes, image.given, error, MemoryBytes(memory)))
        return Fail("not a valid Intel HEX image for the " + std::string(RowOf(memory).shownName) + ": " +
                    error);
    for (bool g : image.given)
        image.dataBytes += g ? 1 : 0;
    if (image.dataBytes == 0)
        return Fail("the image holds no data");
    // The digest covers the file's text, not the decoded bytes: the same data with other line
    // endings gives another digest.
    image.sha256 = Sha256Hex(text);
    return image;
}

Result<> CheckBootSection(const FirmwareImage& flash, int64_t bootStart) {
    const bool known = std::find(std::begin(kBootSectionStarts), std::end(kBootSectionStarts), bootStart) !=
                       std::end(kBootSectionStarts);
    // An unlisted start falls back to the largest section, which begins lowest and so keeps the
    // most flash free.
    const int64_t start = known ? bootStart : kLargestBootSectionStart;
    size_t first = static_cast<size_t>(start);
    // The given flags decide, not the byte values: a record that puts 0xFF into the boot section
    // still counts as data there. An image that ends below start skips the loop and passes.
    while (first < flash.given.size() && !flash.given[first])
        ++first;
    if (first >= flash.given.size())
        return {};
    char text[200];
    std::snprintf(text, sizeof text,
                  "the image gives data from 0x%05zX on, in the board's boot section (0x%05llX to 0x%05zX, BOOT_START): "
                  "its boot loader would be overwritten",
                  first, static_cast<long long>(start), kFlashBytes - 1);
    std::string reason = text;
    if (!known) {
        std::snprintf(text, sizeof text, "; BOOT_START=0x%llX is no start of a boot section the %s's fuses allow (",
                      static_cast<long long>(bootStart), kChipName);
        reason += text;
        for (const int64_t allowed : kBootSectionStarts) {
            std::snprintf(text, sizeof text, "%s0x%llX", allowed == kBootSectionStarts[0] ? "" : ", ",
                          static_cast<long long>(allowed));
            reason += text;
        }
        reason += "), so the largest is kept free";
    }
    return Failure{reason + "; write the application's image without the boot loader"};
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string FileSha256(const std::string& path) {
    const ImageOnDisk onDisk = FindImageOnDisk(path);
    std::ifstream in(onDisk.name.empty() ? path : onDisk.name, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // An empty file that opens still gets a digest, so an empty result means that opening or
    // reading failed, or that no digest could be made.
    return in.bad() || !in.is_open() ? std::string() : Sha256Hex(bytes);
}
