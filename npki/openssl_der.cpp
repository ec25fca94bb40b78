#include "openssl_der.h"

X509Ptr ParseCertificate(OSSL_LIB_CTX *ctx, std::span<const unsigned char> der, bool whole) {
    if (der.empty() || der.size() > LONG_MAX) return nullptr;
    // The object of ctx is d2i's to keep or to free, and to set to null when
    // it frees it: not owned here until d2i gives it back.
    X509 *parsed = X509_new_ex(ctx, nullptr);
    if (parsed == nullptr) return nullptr;
    const unsigned char *p = der.data();
    if (d2i_X509(&parsed, &p, static_cast<long>(der.size())) == nullptr) {
        X509_free(parsed);  // null by then
        return nullptr;
    }
    X509Ptr out(parsed);
    if (whole && p != der.data() + der.size()) out.reset();
    return out;
}

PkeyPtr ParseRsaPrivateKey(OSSL_LIB_CTX *ctx, std::span<const unsigned char> der) {
    if (der.empty() || der.size() > LONG_MAX) return nullptr;
    const unsigned char *p = der.data();
    PkeyPtr out(d2i_PrivateKey_ex(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()), ctx, nullptr));
    if (out && p != der.data() + der.size()) out.reset();
    return out;
}
