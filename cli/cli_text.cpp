/*
 * Converts names between the library's EUC-KR and the terminal's encoding, and escapes control
 * characters for terminals and JSON. The locale's code set decides whether text passes unchanged
 * or goes through REVIV_Convert. Towards UTF-8 a bad byte is replaced on its own; towards EUC-KR
 * one failure rejects the whole text. Both escaping functions share one test for control
 * characters, which takes the text as UTF-8.
 */
#include "cli_text.h"

#include <langinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "api/reviv_private.h"
#include "charset/charset.h"

namespace {

bool TerminalIsKorean() {
    // The answer follows the locale set in the process; any code set not named below is treated as
    // UTF-8.
    const char *cs = nl_langinfo(CODESET);
    return cs && (!strcasecmp(cs, "EUC-KR") || !strcasecmp(cs, "CP949") || !strcasecmp(cs, "UHC"));
}

}  // namespace

// One EUC-KR character (or undecodable byte) at a time, so that a bad byte
// costs one replacement character rather than the whole text.
std::string EucKrToUtf8(const std::string &in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        // A byte from 0x80 up is taken with its successor, and std::min below cuts the pair to one
        // byte at the end of the text.
        const size_t n = c < 0x80 ? 1 : 2;
        PX_BIN src{static_cast<int>(std::min(n, in.size() - i)), (unsigned char *)in.data() + i};
        PX_BIN dst{};
        if (REVIV_Convert(&dst, &src, CS_EUCKR, CS_UTF8) == 0) {
            out.append(reinterpret_cast<char *>(dst.data), static_cast<size_t>(dst.length));
            i += static_cast<size_t>(src.length);
        } else {
            out += "\xEF\xBF\xBD";
            // Just one byte is given up, so when the pair 0xFF 0x41 fails, the 'A' is still kept
            // on the next turn.
            i += 1;
        }
        PXAPI_BIN_Reset(&dst);
    }
    return out;
}

std::string ToTerminal(const std::string &eucKr) { return TerminalIsKorean() ? eucKr : EucKrToUtf8(eucKr); }

bool FromTerminal(const std::string &text, std::string &eucKr) {
    if (TerminalIsKorean()) {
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
    // The C1 controls U+0080 to U+009F are 0xC2 and a second byte in UTF-8. 0xC2 0xA0, the
    // no-break space, is not one.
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
        // Each byte is escaped by itself: U+009B becomes \xc2\x9b. A backslash in the text is not
        // escaped, so the result is for reading and cannot be turned back reliably.
        for (size_t k = 0; k < n; ++k, ++i) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += esc;
        }
    }
    return out;
}

// The stream must be the one the text is printed to: pipes and files get the bytes unchanged.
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
