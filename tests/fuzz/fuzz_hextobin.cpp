// Any text through the hex reader into a buffer of exactly the size it asks
// for: (length + 1) / 2 bytes, and every pair of hex digits read as its byte.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "token/cert_directory.h"

namespace {

int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    const size_t length = std::strlen(text.c_str());  // the text ends at its first NUL
    const size_t n = (length + 1) / 2;
    std::vector<unsigned char> out(n ? n : 1);  // exact size: a write past it is caught
    int count = -1;
    if (HSM_HexToBin(text.c_str(), out.data(), &count) != 0 || count != int(n)) __builtin_trap();
    for (size_t i = 0; i + 1 < length; i += 2) {
        const int high = Digit(text[i]), low = Digit(text[i + 1]);
        if (high >= 0 && low >= 0 && out[i / 2] != high * 16 + low) __builtin_trap();
    }
    return 0;
}
