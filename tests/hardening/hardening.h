// Helpers of the hardening tests: fixed RSA keys, certificates for them, a
// picture of every object on the fake token, and a clean start of the library.
#pragma once

#include <openssl/pem.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fakep11_keys.h"
#include "token/store_test.h"

namespace hardening {

using fakep11::Bytes;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// One of the fake module's ready-made 2048-bit keys (index 0 to 3): no prime
// search in the tests. Key generation of 1024-bit pairs never hands these out.
inline EVP_PKEY *FixedKey(unsigned index) {
    static std::map<unsigned, Key> keys;
    auto it = keys.find(index);
    if (it == keys.end()) {
        BIO *bio = BIO_new_mem_buf(fakep11::kKeys2048[index], -1);
        EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (key == nullptr) throw std::runtime_error("fixed key");
        it = keys.emplace(index, Key(key, EVP_PKEY_free)).first;
    }
    return it->second.get();
}
inline EVP_PKEY *IssuerKey() { return FixedKey(1); }

using store_test::PrivateKeyDer;

// The public key of a DER RSAPublicKey, as key generation returns it.
inline Key PublicKeyFromDer(const Bytes &der) {
    const unsigned char *p = der.data();
    EVP_PKEY *key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    if (key == nullptr) throw std::runtime_error("RSAPublicKey");
    return Key(key, EVP_PKEY_free);
}

// A user certificate of subject cn=<cn> for key, with the given key usage and
// subject key identifier, issued with IssuerKey().
inline Bytes UserCertFor(EVP_PKEY *key, const std::string &cn, const std::string &usage, const Bytes &skid) {
    store_test::UserCert spec;
    spec.subject = {{"CN", cn}};
    spec.keyUsage = usage;
    spec.skid = skid;
    spec.policies = "1.2.410.200004.5.2.1.1";
    spec.publicKey = key;
    spec.issuerKey = IssuerKey();
    return store_test::MakeUserCert(spec);
}

// Every object on the fake token: handle and the attributes the library reads or writes.
using Attributes = std::map<CK_ATTRIBUTE_TYPE, Bytes>;
using Objects = std::map<CK_OBJECT_HANDLE, Attributes>;

inline Objects Picture(const FakeToken &fake) {
    static constexpr CK_ATTRIBUTE_TYPE kTypes[] = {CKA_CLASS,
                                                   CKA_TOKEN,
                                                   CKA_PRIVATE,
                                                   CKA_LABEL,
                                                   CKA_ID,
                                                   CKA_VALUE,
                                                   CKA_SUBJECT,
                                                   CKA_KEY_TYPE,
                                                   CKA_CERTIFICATE_TYPE,
                                                   CKA_MODULUS,
                                                   CKA_PUBLIC_EXPONENT,
                                                   CKA_PRIVATE_EXPONENT,
                                                   CKA_PRIME_1,
                                                   CKA_PRIME_2,
                                                   CKA_EXPONENT_1,
                                                   CKA_EXPONENT_2,
                                                   CKA_COEFFICIENT,
                                                   CKA_SENSITIVE,
                                                   CKA_SIGN,
                                                   CKA_VERIFY,
                                                   CKA_DECRYPT,
                                                   CKA_ENCRYPT,
                                                   CKA_WRAP,
                                                   CKA_UNWRAP};
    Objects out;
    for (CK_OBJECT_HANDLE h : fake.find({})) {
        Attributes &attrs = out[h];
        for (CK_ATTRIBUTE_TYPE t : kTypes)
            if (auto v = fake.attribute(h, t)) attrs[t] = *v;
    }
    return out;
}

inline std::multiset<Attributes> Contents(const Objects &objects) {
    std::multiset<Attributes> out;
    for (const auto &[h, attrs] : objects) out.insert(attrs);
    return out;
}

// The library with no driver and no remembered state, the fake module as new.
inline void Fresh(FakeToken &fake) {
    PXAPI_HSM_UnloadHSM();
    fake.reset();
    std::memset(&g_dnTable, 0, sizeof g_dnTable);
    std::memset(g_lastKeyId, 0, sizeof g_lastKeyId);
    g_hGenPriKey = g_hGenPubKey = 0;
}

}  // namespace hardening
