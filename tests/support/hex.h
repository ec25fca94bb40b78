// Hex text in tests: "B0 A1" or "b0a1" to bytes, and bytes to the forms the
// tables and the library write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The hex digits of text two by two; anything else (spaces, colons) is skipped
// and an odd last digit dropped.
inline std::vector<unsigned char> FromHex(std::string_view text) {
    std::vector<unsigned char> out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        const int d = (c >= '0' && c <= '9')   ? c - '0'
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                               : -1;
        if (d < 0) continue;
        value = value * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<unsigned char>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

namespace hex_detail {
inline std::string Write(const unsigned char *data, size_t n, const char *digits, bool spaced) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (spaced && i != 0) s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}
}  // namespace hex_detail

// "b0a1": the form of the certificate record's fields and of key identifiers.
inline std::string ToHex(const unsigned char *data, size_t n) {
    return hex_detail::Write(data, n, "0123456789abcdef", false);
}
inline std::string ToHex(const std::vector<unsigned char> &v) { return ToHex(v.data(), v.size()); }

// "B0A1".
inline std::string ToUpperHex(const unsigned char *data, size_t n) {
    return hex_detail::Write(data, n, "0123456789ABCDEF", false);
}
inline std::string ToUpperHex(const std::vector<unsigned char> &v) { return ToUpperHex(v.data(), v.size()); }

// "B0 A1": the form of the test tables.
inline std::string ToSpacedHex(const unsigned char *data, size_t n) {
    return hex_detail::Write(data, n, "0123456789ABCDEF", true);
}
inline std::string ToSpacedHex(const std::vector<unsigned char> &v) { return ToSpacedHex(v.data(), v.size()); }

}  // namespace support
