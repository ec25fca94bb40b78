// Certificates made with libcrypto for the tests.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/hex.h"

namespace certtest {

using Bytes = std::vector<unsigned char>;

// One DER element: tag, definite length, content.
inline Bytes Tlv(unsigned tag, const Bytes &content) {
    // The shortest length form is chosen, as DER demands: 5 octets give 05, 200 give 81 C8 and 300
    // give 82 01 2C. The tag must fit in one octet and the content in 65535, the most that two
    // length octets can express.
    Bytes out{(unsigned char)tag};
    size_t n = content.size();
    if (n < 0x80)
        out.push_back((unsigned char)n);
    else if (n < 0x100)
        out.insert(out.end(), {0x81, (unsigned char)n});
    else
        out.insert(out.end(), {0x82, (unsigned char)(n >> 8), (unsigned char)n});
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
inline Bytes Tlv(unsigned tag, const std::string &text) { return Tlv(tag, Bytes(text.begin(), text.end())); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
// The parts stay in the order given. DER sorts the elements of a SET OF, so a caller who needs
// valid DER must pass them sorted.
inline Bytes Set(std::initializer_list<Bytes> parts) { return Tlv(0x31, Cat(parts)); }
// Takes the encoded content in hex, not dotted text: "551d0f" becomes 06 03 55 1D 0F, which is
// 2.5.29.15.
inline Bytes Oid(const std::string &contentHex) { return Tlv(0x06, support::FromHex(contentHex)); }

// One RSA-2048 key per process.
inline EVP_PKEY *Key() {
    // Generated on the first call and shared from then on, because making an RSA key is slow.
    // Callers borrow the pointer and must not free it.
    static EVP_PKEY *key = EVP_RSA_gen(2048);
    return key;
}

struct NameEntry {
    std::string field;  // "CN", "O", "2.5.4.12" ...
    std::string value;  // bytes as given
    int type = V_ASN1_PRINTABLESTRING;
    int set = 0;  // -1 joins the previous RDN
};

struct Ext {
    std::string name;   // conf name ("keyUsage") or dotted OID for a raw value
    std::string value;  // conf text, or hex of the extnValue when raw
    bool raw = false;
    bool critical = false;
};

// The defaults alone describe a valid self-signed certificate, so a test sets only the fields it
// is about. The key pointers are borrowed; MakeCert does not free them.
struct CertSpec {
    // The encoded number, one below the usual name: 2 is version 3 and 0 is version 1.
    long version = 2;
    std::string serial = "01";  // hex, '-' for negative
    // Thirteen characters (YYMMDDHHMMSSZ) give a UTCTime and fifteen, with a four-digit year, a
    // GeneralizedTime.
    std::string notBefore = "250101000000Z";
    std::string notAfter = "350101000000Z";
    std::vector<NameEntry> subject = {{"CN", "Kim"}};
    std::vector<NameEntry> issuer;  // empty: the subject
    std::vector<Ext> exts;
    const EVP_MD *digest = EVP_sha256();
    EVP_PKEY *key = nullptr;        // signs; null: Key()
    EVP_PKEY *publicKey = nullptr;  // the subject's; null: key
};

// Appends the entries in the order given. The bytes go in under the stated string type without
// conversion, and the explicit length lets a value contain zero octets.
inline void AddNames(X509_NAME *name, const std::vector<NameEntry> &entries) {
    for (const auto &e : entries)
        if (!X509_NAME_add_entry_by_txt(name, e.field.c_str(), e.type, (const unsigned char *)e.value.data(),
                                        int(e.value.size()), -1, e.set))
            throw std::runtime_error("name entry " + e.field);
}

// Fills in the fields, then signs, because the signature covers everything else; a field set after
// X509_sign would invalidate it. Throws when a name, an extension or the signing fails, and the
// unique_ptr then frees the certificate.
inline Bytes MakeCert(const CertSpec &spec) {
    EVP_PKEY *key = spec.key ? spec.key : Key();
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    X509_set_version(x.get(), spec.version);
    BIGNUM *bn = nullptr;
    BN_hex2bn(&bn, spec.serial.c_str());
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
    BN_free(bn);
    ASN1_TIME_set_string(X509_getm_notBefore(x.get()), spec.notBefore.c_str());
    ASN1_TIME_set_string(X509_getm_notAfter(x.get()), spec.notAfter.c_str());
    AddNames(X509_get_subject_name(x.get()), spec.subject);
    AddNames(X509_get_issuer_name(x.get()), spec.issuer.empty() ? spec.subject : spec.issuer);
    X509_set_pubkey(x.get(), spec.publicKey ? spec.publicKey : key);
    for (const auto &e : spec.exts) {
        X509_EXTENSION *ext = nullptr;
        // A raw value becomes the extnValue content as it is, so malformed or unknown extensions
        // can be built. The 1 passed to OBJ_txt2obj admits dotted identifiers only. The extension
        // copies both object and string, so both are freed here.
        if (e.raw) {
            ASN1_OBJECT *obj = OBJ_txt2obj(e.name.c_str(), 1);
            Bytes v = support::FromHex(e.value);
            ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(os, v.data(), int(v.size()));
            ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, e.critical, os);
            ASN1_OCTET_STRING_free(os);
            ASN1_OBJECT_free(obj);
        } else {
            X509V3_CTX ctx;
            // The certificate serves as its own issuer and subject for values libcrypto derives,
            // such as a key identifier from a hash. That needs the public key, which is why it is
            // set before this loop.
            X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
            std::string value = (e.critical ? "critical," : "") + e.value;
            ext = X509V3_EXT_nconf(nullptr, &ctx, e.name.c_str(), value.c_str());
        }
        if (ext == nullptr) throw std::runtime_error("extension " + e.name);
        // X509_add_ext appends a copy, so ext still belongs to this function and is freed next.
        X509_add_ext(x.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (!X509_sign(x.get(), key, spec.digest)) throw std::runtime_error("sign");
    unsigned char *der = nullptr;
    int n = i2d_X509(x.get(), &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

}  // namespace certtest
