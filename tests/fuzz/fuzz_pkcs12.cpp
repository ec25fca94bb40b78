// Any bytes as a PKCS#12 file (.pfx) of the tool. The seeds are under the
// tests' password, so that mutations reach the bags. A result is one or more
// pairs, each with a certificate and a key; a failure has a reason and no pair.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "npki/npki_context.h"
#include "npki/npki_pkcs12.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static NpkiContext ctx;
    if (!ctx.ok()) __builtin_trap();
    static const char kPassword[] = "qwer1234!";
    const std::vector<unsigned char> file(data, data + size);  // exact size, so overreads show
    std::vector<NpkiPair> pairs;
    std::string error;
    const NpkiStatus status = NPKI_ReadPkcs12(
        ctx.get(), file, {reinterpret_cast<const unsigned char *>(kPassword), std::strlen(kPassword)}, pairs, error);
    if (status == NPKI_OK) {
        if (pairs.empty()) __builtin_trap();
        for (const NpkiPair &pair : pairs)
            if (pair.certificate.empty() || pair.key.pkcs1.empty()) __builtin_trap();
    } else if (error.empty() || !pairs.empty()) {
        __builtin_trap();
    }
    return 0;
}
