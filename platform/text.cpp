/*
 * Checks, cuts, converts and escapes text at the level of bytes. Utf8CharLength decides what a
 * valid UTF-8 character is: IsValidUtf8, and through it ShellWord, and EscapeControls step through
 * text by its result, taking 0 as an invalid byte. The conversions share Convert and differ in
 * encodings, replacement and the unit skipped. The cutting functions return views into the
 * caller's bytes, which must outlive them.
 */
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the UTF-8 character that starts with lead, or 0 for a byte that cannot
// start one (continuation bytes, overlong leads C0/C1, F5 and above).
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Runs iconv over the whole input. With replace set, an invalid input sequence is
// skipped one code unit (unit bytes) at a time and written as U+FFFD; otherwise it
// ends the conversion.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in, bool replace,
                                   size_t unit = 1) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    char chunk[1024];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    bool ok = true;
    // The encodings used are stateless, so there is no shift state to flush at the end.
    while (ok && srcLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Kept before rc is looked at: iconv converts what precedes a bad sequence before it stops
        // there, and that output must come before the replacement.
        out.append(chunk, dst - chunk);
        // E2BIG is no error here: chunk was full, src already stands past what was converted, and
        // the next pass goes on from there.
        if (rc != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        if (replace && (errno == EILSEQ || errno == EINVAL)) {
            out += kReplacement;
            // A unit of 2 keeps UTF-16 aligned after a lone surrogate; an odd last byte leaves
            // srcLeft at 1, so only 1 is skipped and srcLeft cannot wrap.
            const size_t skip = std::min(unit, srcLeft);
            src += skip;
            srcLeft -= skip;
        } else {
            ok = false;
        }
    }
    iconv_close(cd);
    return ok ? std::optional<std::string>(std::move(out)) : std::nullopt;
}
} // namespace

// at must be below bytes.size(), as the lead byte is read unchecked. A character cut off by the
// end counts as none: E3 81 alone gives 0, since 0 + 3 > 2.
size_t Utf8CharLength(std::string_view bytes, size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const size_t len = SequenceLength(lead);
    if (len == 0 || at + len > bytes.size())
        return 0;
    for (size_t k = 1; k < len; ++k)
        if (!IsContinuation(static_cast<unsigned char>(bytes[at + k])))
            return 0;
    if (len > 1) {
        // The second byte settles these: ED A0 80 would decode to the surrogate U+D800, F4 90 80
        // 80 to U+110000.
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        // Overlong three- and four-byte forms, UTF-16 surrogates, above U+10FFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F))
            return 0;
    }
    return len;
}

bool IsValidUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t len = Utf8CharLength(bytes, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    // text[end] is the first byte left out, in range because text is longer than maxBytes. For E3
    // 81 82 and maxBytes 2, end goes 2, 1, 0 and nothing is kept.
    size_t end = maxBytes;
    // Back up to the lead byte of the character that the cut would split.
    while (end > 0 && IsContinuation(static_cast<unsigned char>(text[end])))
        --end;
    return text.substr(0, end);
}

std::string Cp932ToUtf8(std::string_view bytes) {
    // Bad input is replaced, so an empty result for non-empty bytes means that iconv could not
    // convert at all.
    return Convert("UTF-8", "CP932", bytes, true).value_or(std::string());
}

std::optional<std::string> Utf8ToCp932(std::string_view text) {
    return Convert("CP932", "UTF-8", text, false);
}

std::string_view CutCp932(std::string_view bytes, size_t maxBytes) {
    // Walks from the start, since a CP932 trail byte can look like a lead byte and backing up from
    // the cut, as CutUtf8 does, could not tell them apart.
    size_t end = 0;
    while (end < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[end]);
        const size_t len = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
        if (end + len > maxBytes)
            break;
        end = std::min(end + len, bytes.size());
    }
    return bytes.substr(0, end);
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    return Convert("UTF-8", bigEndian ? "UTF-16BE" : "UTF-16LE", bytes, true, 2).value_or(std::string());
}

std::optional<std::string> Utf8ToUtf16(std::string_view text, bool bigEndian) {
    return Convert(bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8", text, false);
}

std::string ShellWord(std::string_view name) {
    const bool plain = !name.empty() && IsValidUtf8(name) &&
                       std::none_of(name.begin(), name.end(), [](char c) {
                           const auto b = static_cast<unsigned char>(c);
                           return b <= ' ' || b == 0x7F || std::string_view("'\"\\$`!*?[]{}()<>|&;#~").find(c) !=
                                                                std::string_view::npos;
                       });
    if (plain)
        return std::string(name);
    static const char kHex[] = "0123456789abcdef";
    std::string word = "$'";
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x7F up are escaped even in valid UTF-8, so the quoted word is pure ASCII; an
        // empty name gives $''.
        if (b < 0x20 || b >= 0x7F || c == '\'' || c == '\\') {
            word += "\\x";
            word += kHex[b >> 4];
            word += kHex[b & 15];
        } else {
            word += c;
        }
    }
    return word + "'";
}

std::string EscapeControls(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8CharLength(text, at);
        const auto c = static_cast<unsigned char>(text[at]);
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8; both bytes are escaped, so U+0085 becomes
        // "\xc2\x85".
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (length == 0 || c < 0x20 || c == 0x7F || c1) {
            for (size_t i = 0; i < (length == 0 ? 1 : length); ++i)
                escape(static_cast<unsigned char>(text[at + i]));
            at += length == 0 ? 1 : length;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}
