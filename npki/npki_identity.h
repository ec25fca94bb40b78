// The identity check of Korean certificates: the subjectAltName of a signing
// certificate holds a virtual ID, a double hash of the owner's identity
// number and the random value kept with the private key.
#pragma once

#include <openssl/types.h>

#include <span>
#include <string>

enum NpkiIdentity {
    NPKI_ID_MATCH = 0,
    NPKI_ID_NO_MATCH,
    NPKI_ID_NO_VIRTUAL_ID,  // the certificate holds none: nothing to check against
    NPKI_ID_ERROR,          // a damaged certificate or virtual ID, an unknown hash, a bad number
};

// Checks idn (the identity number, as printable characters) and random (the
// random value's octets, whole bytes) against the certificate's virtual IDs:
// virtualID == H(H(DER(SEQUENCE { PrintableString idn, BIT STRING random }))),
// H the hash each names. error holds the reason for the last two results.
NpkiIdentity NPKI_CheckIdentity(OSSL_LIB_CTX *ctx, std::span<const unsigned char> certificate,
                                std::span<const unsigned char> idn, std::span<const unsigned char> random,
                                std::string &error);
