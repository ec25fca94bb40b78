/*
 * Parses the certificate and the PKCS#1 key and compares their public halves; a mismatch is a
 * result in matches with NPKI_OK, not an error.
 */
#include "npki_match.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "npki_context.h"
#include "openssl_der.h"

NpkiStatus NPKI_KeyMatchesCertificate(OSSL_LIB_CTX *ctx, const NpkiPrivateKey &key,
                                      std::span<const unsigned char> certificate, bool &matches, std::string &error) {
    matches = false;
    const X509Ptr cert = ParseCertificate(ctx, certificate);
    if (!cert) {
        error = "the certificate is damaged (" + NpkiOpensslError("not a DER certificate") + ")";
        return NPKI_DAMAGED;
    }
    const PkeyPtr priv = ParseRsaPrivateKey(ctx, key.pkcs1.span());
    if (!priv) {
        error = "the private key is damaged (" + NpkiOpensslError("not an RSA private key") + ")";
        return NPKI_DAMAGED;
    }
    const EVP_PKEY *pub = X509_get0_pubkey(cert.get());
    // EVP_PKEY_eq gives 0 for different keys and a negative value for different key types, so only
    // 1 counts as a match.
    matches = pub != nullptr && EVP_PKEY_eq(pub, priv.get()) == 1;
    return NPKI_OK;
}
