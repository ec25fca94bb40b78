// What the tool shows and needs of a certificate read from disk.
#pragma once

#include <openssl/types.h>

#include <span>
#include <string>
#include <vector>

struct NpkiCertificate {
    std::string subject, issuer;       // UTF-8, most specific part first
    std::string notBefore, notAfter;   // "YYYY-MM-DD HH:MM:SS UTC"
    std::vector<unsigned char> keyId;  // the subject key identifier
    bool keyIdComputed = false;        // no extension: SHA-1 of the public key, as RFC 5280 suggests
    bool keyManagement = false;        // key encipherment without signing usages
};

// False with the reason in error when der is not a certificate.
bool NPKI_ReadCertificate(OSSL_LIB_CTX *ctx, std::span<const unsigned char> der, NpkiCertificate &certificate,
                          std::string &error);
