// Hex strings in test tables: "B0 A1" <-> bytes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Turns spaced hex text into octets and back, so test tables can state their data as readable
// strings.
inline std::vector<unsigned char> Hex(const std::string &text) {
    std::vector<unsigned char> out;
    unsigned v = 0;
    int digits = 0;
    for (char c : text) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                         : -1;
        // A character that is no hex digit is skipped and the half-read octet is kept, so "B0A1"
        // and "B0 A1" give the same two octets.
        if (d < 0) continue;
        v = v * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<unsigned char>(v));
            v = 0;
            digits = 0;
        }
    }
    // A lone last digit is dropped: "B0 A" gives just B0.
    return out;
}

inline std::string ToHex(const unsigned char *data, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
        s += b;
    }
    return s;
}

inline std::string ToHex(const std::vector<unsigned char> &v) { return ToHex(v.data(), v.size()); }
