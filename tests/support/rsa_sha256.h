// SHA-256 with RSA (PKCS #1 v1.5) as the token tests check signatures: the
// DigestInfo a token signs with CKM_RSA_PKCS, and libcrypto's verdict on a
// signature.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

namespace rsa_sha256 {

// DigestInfo of SHA-256 over message: what CKM_RSA_PKCS signs.
inline std::vector<unsigned char> DigestInfo(const std::string &message) {
    static const unsigned char kPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    std::vector<unsigned char> out(kPrefix, kPrefix + sizeof kPrefix);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(message.data()), message.size(), digest);
    out.insert(out.end(), digest, digest + sizeof digest);
    return out;
}

inline bool Verifies(EVP_PKEY *key, const std::string &message, const std::vector<unsigned char> &signature) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

}  // namespace rsa_sha256
