// PKCS#12 files (.pfx, .p12) exported by banks and browsers: each private key
// with its certificate, the key's attributes (the random value) kept.
#pragma once

#include <openssl/types.h>

#include <span>
#include <string>
#include <vector>

#include "npki_key.h"

struct NpkiPair {
    std::vector<unsigned char> certificate;  // DER
    NpkiPrivateKey key;
};

// Verifies the MAC, decrypts the bags and pairs each key with the certificate
// of its public key; certificates without a key (the CA's) are left out. A key
// without its certificate is an error. On failure pairs is empty.
NpkiStatus NPKI_ReadPkcs12(OSSL_LIB_CTX *ctx, std::span<const unsigned char> file,
                           std::span<const unsigned char> password, std::vector<NpkiPair> &pairs, std::string &error);
