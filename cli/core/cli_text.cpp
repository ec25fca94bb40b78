#include "cli_text.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "api/reviv_private.h"
#include "charset/charset.h"
#include "console.h"

namespace {

bool TerminalIsKorean() { return CLI_ConsoleIsKorean(); }

}  // namespace

// One EUC-KR character (or undecodable byte) at a time, so that a bad byte
// costs one replacement character rather than the whole text.
std::string EucKrToUtf8(const std::string &in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        const size_t n = c < 0x80 ? 1 : 2;
        PX_BIN src{static_cast<int>(std::min(n, in.size() - i)), (unsigned char *)in.data() + i};
        PX_BIN dst{};
        if (REVIV_Convert(&dst, &src, CS_EUCKR, CS_UTF8) == 0) {
            out.append(reinterpret_cast<char *>(dst.data), static_cast<size_t>(dst.length));
            i += static_cast<size_t>(src.length);
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
        PXAPI_BIN_Reset(&dst);
    }
    return out;
}

std::string ToTerminal(const std::string &eucKr) { return TerminalIsKorean() ? eucKr : EucKrToUtf8(eucKr); }

bool FromTerminal(const std::string &text, std::string &eucKr) {
    if (CLI_ArgumentsAreEucKr()) {
        eucKr = text;
        return true;
    }
    return Utf8ToEucKr(text, eucKr);
}

bool Utf8ToEucKr(const std::string &text, std::string &eucKr) {
    PX_BIN src{static_cast<int>(text.size()), (unsigned char *)text.data()};
    PX_BIN dst{};
    const int rc = REVIV_Convert(&dst, &src, CS_UTF8, CS_EUCKR);
    if (rc == 0) eucKr.assign(reinterpret_cast<char *>(dst.data), static_cast<size_t>(dst.length));
    PXAPI_BIN_Reset(&dst);
    return rc == 0;
}

namespace {

// Length of the control character at text[i], 0 for none.
size_t ControlAt(const std::string &text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return 1;
    if (c == 0xc2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

}  // namespace

std::string EscapeControls(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = ControlAt(text, i);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        for (size_t k = 0; k < n; ++k, ++i) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += esc;
        }
    }
    return out;
}

std::string ForTerminal(const std::string &text, FILE *stream) {
    return isatty(fileno(stream)) ? EscapeControls(text) : text;
}

std::string JsonString(const std::string &utf8) {
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size();) {
        const char c = utf8[i];
        const size_t n = ControlAt(utf8, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
            ++i;
        } else if (n > 0) {
            // The code point: the byte itself, or the second byte of a C1 character.
            const auto cp = static_cast<unsigned char>(utf8[i + n - 1]);
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", cp);
            out += esc;
            i += n;
        } else {
            out += c;
            ++i;
        }
    }
    return out + "\"";
}

bool UserWantsKorean() { return CLI_UserIsKorean(); }

std::string InUserLanguage(const std::string &english, const std::string &korean) {
    if (!UserWantsKorean()) return english;
    std::string eucKr;
    // A Korean locale in UTF-8 takes the text as it is; in EUC-KR converted.
    if (TerminalIsKorean() && Utf8ToEucKr(korean, eucKr)) return eucKr;
    return korean;
}

namespace {

struct Range {
    char32_t first, last;
};

// East Asian Wide and Fullwidth characters (Unicode's EastAsianWidth W and F).
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x2E80, 0x303E},
    {0x3041, 0x33FF}, {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};
// Characters that join the one before them: combining marks, the vowels and
// finals of conjoining Hangul, zero-width ones.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x1160, 0x11FF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xD7B0, 0xD7FF}, {0xFE00, 0xFE0F},
};

bool InRanges(std::span<const Range> ranges, char32_t c) {
    for (const Range &r : ranges)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

// The code point at text[i] and its length in bytes; a byte that starts no
// UTF-8 sequence stands for itself.
char32_t DecodeAt(const std::string &text, size_t i, size_t &length) {
    const auto b = static_cast<unsigned char>(text[i]);
    length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        length = 1;
        return b;
    }
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return b;
        }
        c = (c << 6) | (next & 0x3F);
    }
    return c;
}

}  // namespace

size_t DisplayWidth(const std::string &text) {
    // An EUC-KR character is two bytes and two columns.
    if (TerminalIsKorean()) return text.size();
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        size_t length = 0;
        const char32_t c = DecodeAt(text, i, length);
        i += length;
        width += InRanges(kWide, c) ? 2 : InRanges(kZero, c) ? 0 : 1;
    }
    return width;
}

std::string PadToWidth(const std::string &text, size_t width) {
    const size_t have = DisplayWidth(text);
    return have >= width ? text : text + std::string(width - have, ' ');
}

std::string Counted(long long count, const char *singular, const char *plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}
