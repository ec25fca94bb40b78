// DER parsed into an object of the caller's own. d2i is always handed a null
// object: on a failure OpenSSL frees the object it was given, so the raw
// pointer of an owner would be freed a second time by that owner.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <span>

#include "openssl_free.h"

using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;

// The object at the start of der, null when it does not parse; used receives its length.
template <typename T, T *(*D2i)(T **, const unsigned char **, long), void (*Free)(T *)>
std::unique_ptr<T, OpenSslFree<T, Free>> ParseDerPrefix(std::span<const unsigned char> der, size_t &used) {
    using Owner = std::unique_ptr<T, OpenSslFree<T, Free>>;
    used = 0;
    if (der.empty() || der.size() > LONG_MAX) return Owner();
    const unsigned char *p = der.data();
    Owner out(D2i(nullptr, &p, static_cast<long>(der.size())));
    if (out) used = static_cast<size_t>(p - der.data());
    return out;
}

// The object of der, null when it does not parse or when bytes follow it.
template <typename T, T *(*D2i)(T **, const unsigned char **, long), void (*Free)(T *)>
std::unique_ptr<T, OpenSslFree<T, Free>> ParseDer(std::span<const unsigned char> der) {
    size_t used = 0;
    auto out = ParseDerPrefix<T, D2i, Free>(der, used);
    if (used != der.size()) out.reset();
    return out;
}

// A certificate of the library context ctx (its public key fetches from ctx).
X509Ptr ParseCertificate(OSSL_LIB_CTX *ctx, std::span<const unsigned char> der, bool whole = true);

// An RSAPrivateKey (PKCS#1) of ctx.
PkeyPtr ParseRsaPrivateKey(OSSL_LIB_CTX *ctx, std::span<const unsigned char> der);
