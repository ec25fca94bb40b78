#include "cli_text.h"

#include <langinfo.h>

#include <cstdio>
#include <cstring>

#include "charset/charset.h"

namespace {

bool TerminalIsKorean() {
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
        const size_t n = c < 0x80 ? 1 : 2;
        PX_BIN src{static_cast<int>(std::min(n, in.size() - i)), (unsigned char *)in.data() + i};
        PX_BIN dst{};
        if (CS_Convert(&dst, &src, CS_EUCKR, CS_UTF8) == 0) {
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

std::string JsonString(const std::string &utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string ToTerminal(const std::string &eucKr) {
    return TerminalIsKorean() ? eucKr : EucKrToUtf8(eucKr);
}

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
    const int rc = CS_Convert(&dst, &src, CS_UTF8, CS_EUCKR);
    if (rc == 0) eucKr.assign(reinterpret_cast<char *>(dst.data), static_cast<size_t>(dst.length));
    PXAPI_BIN_Reset(&dst);
    return rc == 0;
}
