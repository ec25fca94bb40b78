// Small helpers of the certificate record: hex, object identifiers, fields,
// serial numbers and the diagnostic line.
#include <cstdio>
#include <cstring>

#include "PX2Asn_Cert/cert_info.h"
#include "cert/asn_codec.h"
#include "platform/hex.h"

// The zero-filled block is longer than the 2 x count digits, so the text ends in a NUL. A count of
// 0 gives an empty string, not null.
char *ASN_BytesToHex(const unsigned char *bytes, int count) {
    if (count < 0 || (count > 0 && bytes == nullptr)) return nullptr;
    auto *hex = static_cast<char *>(PX_calloc(size_t(count) * 2 + 3, 1));
    if (hex == nullptr) return nullptr;
    HSM_HexEncode({bytes, static_cast<size_t>(count)}, hex, false);
    return hex;
}

// Two empty identifiers are equal without their value pointers being read; a null argument equals
// nothing.
int ASN_OidEqual(const ASN_OID *a, const ASN_OID *b) {
    if (a == nullptr || b == nullptr || a->length != b->length) return 0;
    return a->length == 0 || std::memcmp(a->value, b->value, size_t(a->length)) == 0;
}

void ASN_SetField(char *field, size_t width, const char *text) {
    if (width == 0) return;
    field[0] = '\0';
    ASN_AppendField(field, width, text);
}

// width must be at least 1, as width - 1 is unsigned. With width 10 and "abcdef" in place, used is
// 6, so 3 more bytes fit before the NUL.
void ASN_AppendField(char *field, size_t width, const char *text) {
    size_t used = strnlen(field, width - 1);
    size_t n = strnlen(text, width - 1 - used);
    std::memcpy(field + used, text, n);
    field[used + n] = '\0';
}

void ASN_SetHexField(char *field, size_t width, const unsigned char *bytes, size_t count) {
    // Each octet takes two digits and one byte is kept for the NUL: width 100 allows 49 octets.
    if (count > (width - 1) / 2) count = (width - 1) / 2;
    char *hex = ASN_BytesToHex(bytes, int(count));
    ASN_SetField(field, width, hex ? hex : "");
    PX_free(hex);
}

// Big-endian octets 01 02 give 258 and empty content gives 0; four octets with the top bit set
// print as a negative number.
void ASN_SerialToText(const unsigned char *content, size_t length, char *field, size_t width) {
    if (length > 4) {
        ASN_SetField(field, width, "");
        return;
    }
    uint32_t word = 0;
    for (size_t i = 0; i < length; i++) word = word << 8 | content[i];
    char text[16];
    std::snprintf(text, sizeof text, "%d", int32_t(word));
    ASN_SetField(field, width, text);
}

int ASN_AppendError(char *msg, const char *module, const char *source, unsigned line,
                    const char *function, const char *value, const char *message, int code) {
    if (msg == nullptr) return -1;
    const char *base = source ? source : "";
    for (const char *p = base; *p; p++)
        if (*p == '\\' || *p == '/') base = p + 1;
    // snprintf returns the length the full line would have, so a line cut to this buffer is still
    // recognised as too long.
    char text[ASN_WORK_BUFFER_SIZE + 1];
    int n = std::snprintf(text, sizeof text, "[ERROR]::%s(%s:%u)::%s::%s::%s::0x%08X\n", module ? module : "",
                          base, line, function ? function : "", value ? value : "(value)",
                          message ? message : "(errmsg)", unsigned(code));
    // The buffer is the 1024-byte work buffer: the line and what is already there must fit.
    size_t used = strnlen(msg, ASN_WORK_BUFFER_SIZE);
    // The + 1 is the NUL: after 1000 characters a line of 23 still fits and one of 24 is refused.
    if (n < 0 || size_t(n) > ASN_WORK_BUFFER_SIZE || used + size_t(n) + 1 > ASN_WORK_BUFFER_SIZE)
        return ASN_ERR_LINE_LONG;
    std::memcpy(msg + used, text, size_t(n) + 1);
    return 0;
}
