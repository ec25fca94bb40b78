// BMPString code units to the Korean code page, as name values need them.
#include "charset.h"
#include "tables.h"

int CS_BmpToKsc(char **out, const uint16_t *units, int count) {
    if (out == nullptr || (units == nullptr && count > 0)) return CS_ERR_ARGUMENT;
    *out = nullptr;
    // The count is a 16-bit quantity; anything else would be cut short silently.
    if (count < 0 || count > 0xFFFF) return -1;
    auto *block = static_cast<unsigned char *>(PX_calloc(2 * static_cast<size_t>(count) + 1, 1));
    if (block == nullptr) return CS_ERR_MEMORY;
    const CS_ENCODE_TABLE &euckr = *CS_EncodeTable(CS_EUCKR);
    size_t written = 0;
    for (int i = 0; i < count; ++i) {
        uint16_t u = units[i];
        if (u < 0x80) {
            block[written++] = static_cast<unsigned char>(u);
        } else if (u < 0x100) {
            // Alone, such an octet would start a double-octet character and
            // swallow the one after it.
            block[written++] = '?';
        } else if (u >= 0xAC00 && u <= 0xD7A3) {
            int n = CS_EncodeTableChar(euckr, u, block + written, 2);
            if (n < 0) {  // a syllable outside the 2350 of KS X 1001
                PX_free(block);
                return -1;
            }
            written += static_cast<size_t>(n);
        } else {
            block[written++] = '?';
        }
    }
    block[written] = 0;
    *out = reinterpret_cast<char *>(block);
    return 0;
}
