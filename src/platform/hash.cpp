#include "platform/hash.h"

#include <openssl/evp.h>

namespace {
struct RezContext {
    int mode;
};
RezContext g_context;  // the service needs no per-context state

const EVP_MD *DigestFor(int algorithm) {
    switch (algorithm) {
        case REZ_HASH_SHA1: return EVP_sha1();
        case REZ_HASH_SHA256: return EVP_sha256();
        default: return nullptr;
    }
}
}  // namespace

REZ_HANDLE REZorava_Init(void) { return &g_context; }

int REZorava_SetNoValOpMode(REZ_HANDLE ctx) {
    if (ctx == nullptr) return -1;
    static_cast<RezContext *>(ctx)->mode = 1;
    return 0;
}

int REZorava_Hash(REZ_HANDLE ctx, int algorithm, const unsigned char *data, int length, unsigned char *out,
                  int *outLength) {
    const EVP_MD *md = DigestFor(algorithm);
    if (ctx == nullptr || md == nullptr || out == nullptr || outLength == nullptr || length < 0 ||
        (data == nullptr && length > 0))
        return -1;
    unsigned int n = 0;
    if (EVP_Digest(data, static_cast<size_t>(length), out, &n, md, nullptr) != 1) return -1;
    *outLength = static_cast<int>(n);
    return 0;
}
