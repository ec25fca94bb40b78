// Whether a private key belongs to a certificate: nothing is stored unless it does.
#pragma once

#include <openssl/types.h>

#include <span>
#include <string>

#include "npki_key.h"

// matches tells whether the key's public half is the certificate's public key;
// NPKI_DAMAGED when the key or the certificate does not read.
NpkiStatus NPKI_KeyMatchesCertificate(OSSL_LIB_CTX *ctx, const NpkiPrivateKey &key,
                                      std::span<const unsigned char> certificate, bool &matches, std::string &error);
