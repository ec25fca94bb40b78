// Any octets through every conversion: the first two octets pick the source
// and target codes (one value past the nine is an unknown code), the third a
// destination size. Blocks are exact-size so that any write past them is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "charset/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    int from = CS_UTF8 + data[0] % 10, to = CS_UTF8 + data[1] % 10;
    size_t destSize = data[2];
    std::vector<unsigned char> text(data + 3, data + size);
    text.push_back(0xEE);  // a guard octet outside the input length
    PX_BIN in = {static_cast<int>(size - 3), text.data()};

    PX_BIN out = {0, nullptr};
    int rc = CS_Convert(&out, &in, from, to);
    if (rc != 0 && (out.data != nullptr || out.length != 0)) std::abort();
    if (rc == 0) {
        if (out.data == nullptr || out.length < 0) std::abort();
        // UTF-16LE counts its two terminator octets in the length.
        if (to == CS_UTF16LE ? (out.length < 2 || out.data[out.length - 1] || out.data[out.length - 2])
                             : out.data[out.length] != 0)
            std::abort();
    }

    std::vector<unsigned char> dest(destSize ? destSize : 1);
    int rcBuf = CS_ConvertToBuf(dest.data(), destSize, &in, from, to);
    if (rc == 0 && rcBuf == 0 && static_cast<size_t>(out.length) + 1 > destSize) std::abort();
    if (rc != 0 && rcBuf != rc) std::abort();
    PXAPI_BIN_Reset(&out);

    char *s = nullptr;
    if (CS_FromUTF8(&s, &in, to) == 0) {
        if (s == nullptr) std::abort();
        PX_free(s);
    } else if (s != nullptr) {
        std::abort();
    }

    std::vector<char> nul(text.begin(), text.end() - 1);
    nul.push_back(0);
    PX_BIN u = {0, nullptr};
    if (CS_ToUTF8(&u, nul.data(), from) == 0) {
        if (u.data == nullptr || u.data[u.length] != 0) std::abort();
        PXAPI_BIN_Reset(&u);
    } else if (u.data != nullptr) {
        std::abort();
    }

    std::vector<uint16_t> units((size - 3) / 2);
    if (!units.empty()) std::memcpy(units.data(), data + 3, units.size() * 2);
    char *k = nullptr;
    if (CS_BmpToKsc(&k, units.data(), static_cast<int>(units.size())) == 0) PX_free(k);
    return 0;
}
