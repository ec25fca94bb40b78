/*
 * Formats one error line and appends it to the text already in the work buffer, all or nothing.
 */
#include "cert/diagnostic.h"

#include <cstdio>
#include <cstring>

#include "cert/asn_codec.h"

int ASN_AppendError(char *msg, const char *module, const char *source, unsigned line, const char *function,
                    const char *value, const char *message, int code) {
    if (msg == nullptr) return -1;
    const char *base = source ? source : "";
    // Keeps what follows the last separator of either kind: "src/cert/dn.h" becomes "dn.h".
    for (const char *p = base; *p; p++)
        if (*p == '\\' || *p == '/') base = p + 1;
    char text[ASN_WORK_BUFFER_SIZE + 1];
    int n = std::snprintf(text, sizeof text, "[ERROR]::%s(%s:%u)::%s::%s::%s::0x%08X\n", module ? module : "", base,
                          line, function ? function : "", value ? value : "(value)", message ? message : "(errmsg)",
                          unsigned(code));
    // The buffer is the 1024-byte work buffer: the line and what is already there must fit.
    size_t used = strnlen(msg, ASN_WORK_BUFFER_SIZE);
    // snprintf returns the uncut length, so a line too long for text is caught here too. With 1000
    // bytes used, 23 characters and the NUL still fit.
    if (n < 0 || size_t(n) > ASN_WORK_BUFFER_SIZE || used + size_t(n) + 1 > ASN_WORK_BUFFER_SIZE)
        return ASN_ERR_LINE_LONG;
    std::memcpy(msg + used, text, size_t(n) + 1);
    return 0;
}
