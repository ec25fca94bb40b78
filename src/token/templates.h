// Every PKCS#11 template the library hands a token: one builder that owns the
// values its attributes point at, and the named shapes built with it. The
// attribute order of each shape is part of what a token sees; keep it.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/secret_bin.h"

enum {
    HSM_TEMPLATE_MAX = 20,      // attributes of one template
    HSM_TEMPLATE_ARENA = 4096,  // room for the copied values (a certificate is at most 3000 octets)
};

// Attributes in the order added. Booleans, CK_ULONGs and copied bytes live in the
// template itself, a taken block with it; data() points the attributes at them,
// so the template may move. An attribute that does not fit spoils the template
// for good: ok() says whether every one went in.
class HSM_Template {
public:
    HSM_Template() = default;
    HSM_Template(HSM_Template &&) = default;
    HSM_Template &operator=(HSM_Template &&) = default;

    HSM_Template &Bool(CK_ATTRIBUTE_TYPE type, bool value);
    HSM_Template &Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    HSM_Template &Bytes(CK_ATTRIBUTE_TYPE type, const void *data, size_t length);
    HSM_Template &Text(CK_ATTRIBUTE_TYPE type, std::string_view text);  // without a terminator
    // The template keeps the block, and wipes it when done: taken values are
    // key parts and random values. An empty record gives a null value of length 0.
    HSM_Template &Take(CK_ATTRIBUTE_TYPE type, HSM_SecretBin value);

    // A copy less the usage attributes (CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN,
    // CKA_VERIFY, CKA_WRAP, CKA_UNWRAP) that are FALSE, the others in order.
    HSM_Template WithoutFalseUsages() const;

    bool ok() const { return ok_; }
    CK_ATTRIBUTE *data();
    CK_ULONG size() const { return count_; }

private:
    struct Entry {
        CK_ATTRIBUTE_TYPE type;
        size_t offset;  // into arena_, or into blocks_ when taken
        CK_ULONG length;
        bool taken;
    };
    bool Add(CK_ATTRIBUTE_TYPE type, const void *data, size_t length, size_t align);

    Entry entries_[HSM_TEMPLATE_MAX] = {};
    CK_ATTRIBUTE attrs_[HSM_TEMPLATE_MAX] = {};
    alignas(CK_ULONG) unsigned char arena_[HSM_TEMPLATE_ARENA];  // written before it is read
    HSM_SecretBin blocks_[HSM_TEMPLATE_MAX];
    size_t count_ = 0;
    size_t used_ = 0;
    size_t taken_ = 0;
    bool ok_ = true;
};

// The labels of generated pairs: temporary ones until the usage is set, then
// permanent ones.
inline constexpr std::string_view HSM_GEN_PRIVATE_LABEL = "generated private key";
inline constexpr std::string_view HSM_GEN_PUBLIC_LABEL = "generated public key";
inline constexpr std::string_view HSM_PRIVATE_LABEL = "private key object";
inline constexpr std::string_view HSM_PUBLIC_LABEL = "public key object";

// Searches. Key identifiers are 20 octets. sign chooses the signing usages,
// otherwise the key-management ones.
HSM_Template HSM_PrivateKeySearch(const unsigned char *keyId, bool sign);
// The public-key search of the key lookup and the one of deletion ask for the
// same attributes in two orders; tokens see both, so both stay.
HSM_Template HSM_PublicKeySearch(const unsigned char *keyId, bool sign);
HSM_Template HSM_PublicKeyDeleteSearch(const unsigned char *keyId, bool sign);
// The search after a designed key search that found nothing: class, key type,
// CKA_ID and the one usage the key serves set TRUE (CKA_SIGN, CKA_VERIFY,
// CKA_DECRYPT or CKA_ENCRYPT). Tokens that tie usages together give their keys
// usages the designed searches ask to be FALSE.
HSM_Template HSM_KeyUsageSearch(CK_OBJECT_CLASS keyClass, const unsigned char *keyId, bool sign);
HSM_Template HSM_CertificateSearch(const unsigned char *keyId);
HSM_Template HSM_AnyCertificateSearch();
HSM_Template HSM_RandomSearch(std::string_view label);
// Also the template that sets a label.
HSM_Template HSM_LabelTemplate(std::string_view label);
HSM_Template HSM_IdTemplate(const unsigned char *keyId, size_t length);

// The pair generation: temporary label and identifier, sign choosing the usages.
// The private key also says CKA_EXTRACTABLE FALSE, after the designed attributes.
HSM_Template HSM_GenPublicKeyTemplate(CK_ULONG modulusBits, bool sign);
HSM_Template HSM_GenPrivateKeyTemplate(bool sign);

// Creation of stored objects. parts: modulus, publicExponent, privateExponent,
// prime1, prime2, exponent1, exponent2, coefficient. A private key ends with
// CKA_EXTRACTABLE FALSE.
HSM_Template HSM_PrivateKeyObject(std::span<const unsigned char> subject, std::span<const unsigned char> keyId,
                                  bool sign, std::span<HSM_SecretBin, 8> parts);
// exponent: the key's public exponent, as the certificate holds it.
HSM_Template HSM_PublicKeyObject(std::span<const unsigned char> subject, std::span<const unsigned char> keyId,
                                 bool sign, HSM_SecretBin modulus, HSM_SecretBin exponent);
HSM_Template HSM_CertificateObject(std::span<const unsigned char> subject, std::span<const unsigned char> keyId,
                                   std::span<const unsigned char> value);
HSM_Template HSM_RandomObject(std::string_view label, HSM_SecretBin value);
