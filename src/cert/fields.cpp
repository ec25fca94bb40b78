/*
 * Turns octets and numbers into text and stores it in fixed-width char fields. The hex and serial
 * writers pass through ASN_SetField, which clears the field and leaves the cutting and the
 * terminator to ASN_AppendField.
 */
#include "cert/fields.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/hex.h"
#include "platform/px_block.h"

char *ASN_BytesToHex(const unsigned char *bytes, int count) {
    if (count < 0 || (count > 0 && bytes == nullptr)) return nullptr;
    auto *hex = static_cast<char *>(PX_calloc(size_t(count) * 2 + 3, 1));
    if (hex == nullptr) return nullptr;
    HSM_HexEncode({bytes, static_cast<size_t>(count)}, hex, false);
    return hex;
}

void ASN_SetField(char *field, size_t width, const char *text) {
    if (width == 0) return;
    field[0] = '\0';
    ASN_AppendField(field, width, text);
}

void ASN_AppendField(char *field, size_t width, const char *text) {
    // width must be at least 1 here, since width - 1 would wrap at zero.
    size_t used = strnlen(field, width - 1);
    size_t n = strnlen(text, width - 1 - used);
    std::memcpy(field + used, text, n);
    field[used + n] = '\0';
}

void ASN_SetHexField(char *field, size_t width, const unsigned char *bytes, size_t count) {
    // Two digits per octet plus the terminator: width 41 holds 20 octets.
    if (count > (width - 1) / 2) count = (width - 1) / 2;
    HSM_PxBlock<char> hex(ASN_BytesToHex(bytes, int(count)));
    ASN_SetField(field, width, hex ? hex.get() : "");
}

void ASN_SerialToText(const unsigned char *content, size_t length, char *field, size_t width) {
    if (length > 4) {
        ASN_SetField(field, width, "");
        return;
    }
    uint32_t word = 0;
    // Most significant octet first: 01 00 gives 256.
    for (size_t i = 0; i < length; i++) word = word << 8 | content[i];
    char text[16];
    std::snprintf(text, sizeof text, "%d", int32_t(word));
    ASN_SetField(field, width, text);
}
