/*
 * Tells whether a private key and a DER certificate belong together by parsing both and comparing
 * their public parts.
 */
#include "npki_match.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "npki_context.h"

// NPKI_OK means only that both could be read; the answer is in matches, which stays false on an
// error.
NpkiStatus NPKI_KeyMatchesCertificate(OSSL_LIB_CTX *ctx, const NpkiPrivateKey &key,
                                      std::span<const unsigned char> certificate, bool &matches, std::string &error) {
    matches = false;
    X509 *cert = X509_new_ex(ctx, nullptr);
    const unsigned char *p = certificate.data();
    if (cert == nullptr || d2i_X509(&cert, &p, static_cast<long>(certificate.size())) == nullptr ||
        p != certificate.data() + certificate.size()) {
        X509_free(cert);
        error = "the certificate is damaged (" + NpkiOpensslError("not a DER certificate") + ")";
        return NPKI_DAMAGED;
    }
    p = key.pkcs1.data();
    EVP_PKEY *priv = d2i_PrivateKey_ex(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(key.pkcs1.size()), ctx, nullptr);
    if (priv == nullptr) {
        X509_free(cert);
        error = "the private key is damaged (" + NpkiOpensslError("not an RSA private key") + ")";
        return NPKI_DAMAGED;
    }
    // Borrowed from cert, so it is not freed. A certificate whose public key does not read gives
    // null and counts as no match.
    const EVP_PKEY *pub = X509_get0_pubkey(cert);
    matches = pub != nullptr && EVP_PKEY_eq(pub, priv) == 1;
    EVP_PKEY_free(priv);
    X509_free(cert);
    return NPKI_OK;
}
