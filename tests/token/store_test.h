// Certificates made with libcrypto for a key of the test's choice, and a
// logged-in library session on the fake module with helpers for token objects.
#pragma once

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/state.h"
#include "cert/cert_builder.h"
#include "cert/user_cert.h"
#include "support/alloc_count.h"
#include "token/fake_session.h"

namespace store_test {

using fakep11::Attr;
using fakep11::bool_attr;
using fakep11::Bytes;
using fakep11::bytes_attr;
using fakep11::text_attr;
using fakep11::ulong_attr;
using fakep11::ulong_bytes;
using support::Bin;
using support::FromHex;
using support::Of;

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// An RSA public key with the given modulus and exponent (hex), for certificates
// whose private half nobody needs.
inline PKey PublicKeyOf(const std::string &modulusHex, const std::string &exponentHex) {
    BIGNUM *n = nullptr, *e = nullptr;
    BN_hex2bn(&n, modulusHex.c_str());
    BN_hex2bn(&e, exponentHex.c_str());
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    if (key == nullptr) throw std::runtime_error("RSA public key");
    return PKey(key, EVP_PKEY_free);
}

// PKCS#1 RSAPrivateKey DER of an RSA key.
inline Bytes PrivateKeyDer(EVP_PKEY *key) {
    unsigned char *der = nullptr;
    const int n = i2d_PrivateKey(key, &der);
    if (n <= 0) throw std::runtime_error("private key DER");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// One big-number parameter of a key (OSSL_PKEY_PARAM_RSA_D, ...), big-endian.
inline Bytes BnParam(EVP_PKEY *key, const char *name) {
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error(name);
    Bytes out(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

using certtest::MakeUserCert;
using certtest::UserCert;

inline Bytes Id(unsigned char seed) { return token_test::IdBytes(seed); }
inline Bytes Zero(size_t n = 20) { return Bytes(n, 0); }

// The attributes the library stores a certificate with.
inline std::vector<Attr> CertAttrs(const Bytes &der, const Bytes &id) {
    return {ulong_attr(CKA_CLASS, CKO_CERTIFICATE),
            ulong_attr(CKA_CERTIFICATE_TYPE, CKC_X_509),
            bool_attr(CKA_TOKEN, true),
            bytes_attr(CKA_SUBJECT, Bytes{0x30, 0x00}),
            bytes_attr(CKA_ID, id),
            bool_attr(CKA_PRIVATE, false),
            bytes_attr(CKA_VALUE, der)};
}
inline std::vector<Attr> RandomAttrs(const std::string &label, const Bytes &value) {
    return {ulong_attr(CKA_CLASS, CKO_DATA), bool_attr(CKA_TOKEN, true), bool_attr(CKA_PRIVATE, true),
            text_attr(CKA_LABEL, label), bytes_attr(CKA_VALUE, value)};
}
inline std::string Label(const Bytes &id, bool upper) {
    std::string out = "R4VID=";
    char b[3];
    for (size_t i = 0; i < 20; ++i) {
        std::snprintf(b, sizeof b, upper ? "%02X" : "%02x", id[i]);
        out += b;
    }
    return out;
}

// Puts one entry into the DN table, as a directory listing would.
inline void Enter(const std::string &name, const Bytes &signId, const Bytes &kmId) {
    HSM_DN_ENTRY &e = g_dnTable.entries[g_dnTable.count++];
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
    std::memcpy(e.signKeyId, signId.data(), std::min<size_t>(signId.size(), 21));
    std::memcpy(e.kmKeyId, kmId.data(), std::min<size_t>(kmId.size(), 21));
}

class StoreTest : public token_test::FakeSession {
protected:
    void SetUp() override {
        std::memset(&g_dnTable, 0, sizeof g_dnTable);
        FakeSession::SetUp();
    }
    std::optional<Bytes> Attribute(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE t) const { return fake.attribute(h, t); }
};

}  // namespace store_test

namespace store_test {

// One object of every kind for a signing identifier and a key-management
// identifier, as the library stores them; returns how many were added.
inline size_t AddFullSet(FakeToken &fake, const Bytes &signId, const Bytes &kmId, const Bytes &cert) {
    fake.add_object(token_test::PrivateKeyAttrs(signId, true));
    fake.add_object(token_test::PublicKeyAttrs(signId, true));
    fake.add_object(CertAttrs(cert, signId));
    fake.add_object(token_test::PrivateKeyAttrs(kmId, false));
    fake.add_object(token_test::PublicKeyAttrs(kmId, false));
    fake.add_object(CertAttrs(cert, kmId));
    fake.add_object(RandomAttrs(Label(signId, true), Bytes{9, 9, 9}));
    return 7;
}

}  // namespace store_test
