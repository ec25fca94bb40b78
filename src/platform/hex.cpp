/*
 * Converts between bytes and hexadecimal text. Encoding runs through HSM_HexEncode, which the
 * string and the checked C-style functions wrap. Decoding rests on HSM_HexDigit and comes in two
 * forms: HSM_HexToBin gives a byte for each pair whatever the characters are, while HSM_HexParse
 * fails on the first thing it does not accept.
 */
#include "platform/hex.h"

#include <cstring>

namespace {
constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";
}  // namespace

int HSM_HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void HSM_HexEncode(std::span<const unsigned char> bytes, char *text, bool upper) {
    const char *digits = upper ? kUpper : kLower;
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    text[2 * bytes.size()] = '\0';
}

std::string HSM_HexString(std::span<const unsigned char> bytes, bool upper) {
    std::string out(2 * bytes.size(), '\0');
    HSM_HexEncode(bytes, out.data(), upper);  // writes the NUL the string keeps anyway
    return out;
}

int HSM_BinToHexUpper(const unsigned char *bytes, int count, char *text) {
    if (bytes == nullptr || text == nullptr || count < 0) return -1;
    HSM_HexEncode({bytes, static_cast<size_t>(count)}, text, true);
    return 0;
}

int HSM_BinToHexLower(const unsigned char *bytes, int count, char *text) {
    if (bytes == nullptr || text == nullptr || count < 0) return -1;
    HSM_HexEncode({bytes, static_cast<size_t>(count)}, text, false);
    return 0;
}

int HSM_HexToBin(const char *text, unsigned char *out, int *count) {
    if (text == nullptr || out == nullptr || count == nullptr) return -1;
    const size_t length = std::strlen(text);
    // Rounds up so that an odd last digit gets its own byte: "ABC" has length 3 and gives n = 2,
    // the bytes AB and 0C.
    const size_t n = (length + 1) / 2;
    // Carried from pair to pair for those that start with no digit: "1Gzz2" gives 01, 01 again,
    // then 02.
    unsigned char previous = 0;
    for (size_t i = 0; i < n; ++i) {
        const int high = HSM_HexDigit(text[2 * i]);
        if (high >= 0) {
            const int low = 2 * i + 1 < length ? HSM_HexDigit(text[2 * i + 1]) : -1;
            previous = static_cast<unsigned char>(low >= 0 ? high * 16 + low : high);
        }
        out[i] = previous;
    }
    *count = static_cast<int>(n);
    return 0;
}

bool HSM_HexParse(std::string_view text, std::vector<unsigned char> &out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        // A colon is skipped only where a pair would start, so "AB:CD" parses and "A:BC" fails.
        if (text[i] == ':' && !out.empty()) {
            ++i;
            continue;
        }
        const int high = HSM_HexDigit(text[i]);
        const int low = i + 1 < text.size() ? HSM_HexDigit(text[i + 1]) : -1;
        if (high < 0 || low < 0) {
            // Drops the pairs already parsed, so that a failure leaves no partial result.
            out.clear();
            return false;
        }
        out.push_back(static_cast<unsigned char>(high << 4 | low));
        i += 2;
    }
    return !out.empty();
}
