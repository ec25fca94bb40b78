// The private keys of certificates kept on disk: NPKI key files (signPri.key,
// kmPri.key) decrypted into PKCS#8, and from PKCS#8 the PKCS#1 RSA key and the
// identity random value.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "npki_secret.h"

enum NpkiStatus {
    NPKI_OK = 0,
    NPKI_WRONG_PASSWORD,  // the padding or the structure after decryption is wrong
    NPKI_DAMAGED,         // the DER does not parse, is cut short or holds impossible values
    NPKI_UNKNOWN_SCHEME,  // an encryption scheme, key derivation, cipher or key type not known here
    NPKI_FAILED,          // OpenSSL failed for another reason (memory, a provider)
};

// Far above any iteration count in use (2048 as a rule), low enough not to
// hang on a damaged file.
inline constexpr uint64_t kNpkiMaxIterations = 10'000'000;

// "wrong password" in error, OpenSSL's error queue emptied: NPKI_WRONG_PASSWORD.
NpkiStatus NPKI_WrongPassword(std::string &error);

// The identity random value's attribute of the signing key (a BIT STRING).
inline constexpr const char *kNpkiRandomOid = "1.2.410.200004.10.1.1.3";

struct NpkiPrivateKey {
    NpkiSecret pkcs1;       // RSAPrivateKey DER
    NpkiSecret random;      // the random value's octets; empty when the key carries none
    size_t randomBits = 0;  // its length in bits (160 as a rule)
};

// Reads a key file, DER or PEM: an encrypted PKCS#8 key (SEQUENCE {
// AlgorithmIdentifier, OCTET STRING }) by seedCBC (1.2.410.200004.1.4),
// seedCBCWithSHA1 (1.2.410.200004.1.15), PBES2 or another scheme OpenSSL knows
// for PKCS#8; a PKCS#8 key as it is; a PKCS#1 RSA key, as it is or encrypted
// in PEM ("Proc-Type: 4,ENCRYPTED"). The password is used only for the
// encrypted forms. On failure key is empty and error holds the reason,
// without the file's name.
NpkiStatus NPKI_DecryptKeyFile(OSSL_LIB_CTX *ctx, std::span<const unsigned char> file,
                               std::span<const unsigned char> password, NpkiPrivateKey &key, std::string &error);

enum NpkiKeyForm {
    NPKI_KEY_ENCRYPTED,   // it takes a password
    NPKI_KEY_PLAIN,       // PKCS#8 or PKCS#1 as it is: no password
    NPKI_KEY_UNREADABLE,  // no key in it: NPKI_DecryptKeyFile tells why
};

// What a key file holds, told before any password is asked.
NpkiKeyForm NPKI_KeyFileForm(std::span<const unsigned char> file);

// Checks a password-based encryption OpenSSL is to run (PBES2, PKCS#5 v1,
// PKCS#12): known to OpenSSL, an iteration count a file can have. block gets
// the cipher's block size (0 when not known). what gets the reason of
// NPKI_DAMAGED or the unknown part of NPKI_UNKNOWN_SCHEME.
NpkiStatus NPKI_CheckPbe(OSSL_LIB_CTX *ctx, const X509_ALGOR *alg, int &block, std::string &what);

// Takes an RSA key and its random value from a decrypted PrivateKeyInfo.
NpkiStatus NPKI_KeyFromPkcs8(OSSL_LIB_CTX *ctx, const PKCS8_PRIV_KEY_INFO *p8, NpkiPrivateKey &key, std::string &error);

// Clears the random value kept in p8's attributes, then frees p8.
void NPKI_FreePkcs8(PKCS8_PRIV_KEY_INFO *p8);

// The dotted text of an object identifier.
std::string NpkiOidText(const ASN1_OBJECT *oid);
