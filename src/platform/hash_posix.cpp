/*
 * Computes digests with OpenSSL's one-shot EVP_Digest; an algorithm number that DigestFor does not
 * map gives -1 before any hashing.
 */
#include "platform/hash.h"

#include <openssl/evp.h>

namespace {
const EVP_MD *DigestFor(int algorithm) {
    switch (algorithm) {
        case REZ_HASH_SHA1: return EVP_sha1();
        case REZ_HASH_SHA256: return EVP_sha256();
        default: return nullptr;
    }
}
}  // namespace

int PLT_Digest(int algorithm, const unsigned char *data, std::size_t length, unsigned char *out) {
    const EVP_MD *md = DigestFor(algorithm);
    if (md == nullptr) return -1;
    unsigned int n = 0;
    // EVP_Digest returns 1 on success and sets n, 32 for SHA-256.
    if (EVP_Digest(data, length, out, &n, md, nullptr) != 1) return -1;
    return static_cast<int>(n);
}
