// A certificate for a public key of the test's choice (a key made on a token,
// say), issued by another key: what a CA does for a key it never holds.
#pragma once

#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "cert/cert_builder.h"

namespace certtest {

// Builds a signed X.509 certificate with libcrypto from a plain description, so a test sets only
// the fields it cares about. MakeUserCert settles the keys, fills in the body, adds the extensions
// asked for and signs last, because the signature covers all the rest. The keys are borrowed and
// not freed here. A failure to make a configured extension, encode a policy or sign throws
// std::runtime_error.
struct UserCert {
    std::vector<NameEntry> subject = {{"CN", "Kim"}};
    std::string keyUsage = "digitalSignature";  // empty: no extension
    Bytes skid;                                 // empty: no extension
    std::string policies;                       // "1.2.3,1.2.4" or empty
    std::string notBefore = "250101000000Z";
    std::string notAfter = "350101000000Z";
    const EVP_MD *digest = EVP_sha256();
    EVP_PKEY *publicKey = nullptr;  // null: the issuer's key
    EVP_PKEY *issuerKey = nullptr;  // null: Key()
    std::vector<NameEntry> issuer = {{"CN", "Test CA"}};
};

// The certificate of spec.publicKey, issued by spec.issuer with spec.issuerKey.
inline Bytes MakeUserCert(const UserCert &spec) {
    EVP_PKEY *issuerKey = spec.issuerKey ? spec.issuerKey : Key();
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    // Version numbers start at zero, so 2 means version 3, which extensions require.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
    ASN1_TIME_set_string(X509_getm_notBefore(x.get()), spec.notBefore.c_str());
    ASN1_TIME_set_string(X509_getm_notAfter(x.get()), spec.notAfter.c_str());
    AddNames(X509_get_subject_name(x.get()), spec.subject);
    AddNames(X509_get_issuer_name(x.get()), spec.issuer);
    // With neither key given, the default key is both certified and used to sign, though subject
    // and issuer names still differ.
    X509_set_pubkey(x.get(), spec.publicKey ? spec.publicKey : issuerKey);
    auto add = [&](int nid, const std::string &value) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        if (ext == nullptr) throw std::runtime_error("extension " + value);
        // The certificate takes a copy, so ext is freed here; -1 appends it.
        X509_add_ext(x.get(), ext, -1);
        X509_EXTENSION_free(ext);
    };
    if (!spec.keyUsage.empty()) add(NID_key_usage, spec.keyUsage);
    // libcrypto reads this extension's text as hex digits.
    if (!spec.skid.empty()) add(NID_subject_key_identifier, support::ToHex(spec.skid.data(), spec.skid.size()));
    if (!spec.policies.empty()) {
        // SEQUENCE OF PolicyInformation { policyIdentifier }, written out here.
        Bytes policies;
        size_t from = 0;
        // For "1.2.3,1.2.4" from goes 0, 6, 12 and stops beyond the size of 11, so the last entry
        // needs no comma after it.
        while (from <= spec.policies.size()) {
            size_t to = spec.policies.find(',', from);
            if (to == std::string::npos) to = spec.policies.size();
            // The 1 accepts dotted numbers only, not names.
            ASN1_OBJECT *oid = OBJ_txt2obj(spec.policies.substr(from, to - from).c_str(), 1);
            // Null makes libcrypto allocate the buffer, which OPENSSL_free must then release.
            unsigned char *der = nullptr;
            const int n = i2d_ASN1_OBJECT(oid, &der);
            if (n <= 0) throw std::runtime_error("policy " + spec.policies);
            const Bytes info = Tlv(0x30, Bytes(der, der + n));
            policies.insert(policies.end(), info.begin(), info.end());
            OPENSSL_free(der);
            ASN1_OBJECT_free(oid);
            from = to + 1;
        }
        const Bytes value = Tlv(0x30, policies);
        ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(os, value.data(), static_cast<int>(value.size()));
        X509_EXTENSION *ext = X509_EXTENSION_create_by_NID(nullptr, NID_certificate_policies, 0, os);
        ASN1_OCTET_STRING_free(os);
        X509_add_ext(x.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (!X509_sign(x.get(), issuerKey, spec.digest)) throw std::runtime_error("sign");
    unsigned char *der = nullptr;
    const int n = i2d_X509(x.get(), &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

}  // namespace certtest
