/*
 * Builds the attribute lists given to a PKCS#11 token when it searches for, generates or creates
 * objects. Small values are copied by Add into a byte arena inside the template, while Take keeps
 * whole blocks; both record positions, which data() turns into pointers just before use. The
 * adders return the template for chaining, so a refused attribute shows only in ok(), which
 * callers need to test before using the list. The free functions fix which attributes go in and in
 * what order, with sign splitting key usages into signing or key management.
 */
#include "token/templates.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "token/state.h"

namespace {

constexpr unsigned char kPublicExponent[] = {0x01, 0x00, 0x01};  // 65537
// Both halves of a generated pair get this same identifier. At three octets it cannot equal a
// 20-octet one, so the key searches do not find a pair that still carries it.
constexpr unsigned char kTemporaryId[] = {0x01, 0x01, 0x01};

// Class, key type and token flag open every RSA key template.
void RsaKeyHead(HSM_Template &t, CK_OBJECT_CLASS keyClass) {
    t.Ulong(CKA_CLASS, keyClass).Ulong(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_TOKEN, true);
}

// Sensitivity, usages and privacy of a private key, as its search and its
// generation give them.
void PrivateKeyUsages(HSM_Template &t, bool sign) {
    // A token matches every attribute of a search, the FALSE ones included. With sign set, a key
    // that can also decrypt is therefore not found by HSM_PrivateKeySearch.
    t.Bool(CKA_SENSITIVE, true)
        .Bool(CKA_DECRYPT, !sign)
        .Bool(CKA_SIGN, sign)
        .Bool(CKA_UNWRAP, !sign)
        .Bool(CKA_PRIVATE, true);
}

// The head of both public-key searches.
HSM_Template PublicKeySearchHead(const unsigned char *keyId, bool sign) {
    HSM_Template t;
    t.Ulong(CKA_CLASS, CKO_PUBLIC_KEY)
        .Bool(CKA_TOKEN, true)
        .Bytes(CKA_ID, keyId, HSM_KEY_ID_LENGTH)
        .Ulong(CKA_KEY_TYPE, CKK_RSA)
        .Bool(CKA_VERIFY, sign);
    return t;
}

}  // namespace

bool HSM_Template::Add(CK_ATTRIBUTE_TYPE type, const void *data, size_t length, size_t align) {
    // Rounds used_ up to a multiple of align. With 8-byte alignment, used_ 9 gives (9 + 7) / 8 * 8
    // = 16; an align of 1 leaves it as it is.
    const size_t offset = (used_ + align - 1) / align * align;
    // The offset is tested before the subtraction, since rounding can carry it past the end and
    // the unsigned difference would wrap. Comparing length with the room left also avoids an
    // overflowing sum.
    if (!ok_ || count_ >= HSM_TEMPLATE_MAX || offset > sizeof arena_ || length > sizeof arena_ - offset) {
        ok_ = false;
        return false;
    }
    // An empty span may have a null pointer, which memcpy must not get even for zero octets. The
    // attribute is still entered, with length 0.
    if (length > 0) std::memcpy(arena_ + offset, data, length);
    entries_[count_++] = {type, offset, static_cast<CK_ULONG>(length), false};
    used_ = offset + length;
    return true;
}

HSM_Template &HSM_Template::Bool(CK_ATTRIBUTE_TYPE type, bool value) {
    const CK_BBOOL b = value ? CK_TRUE : CK_FALSE;
    Add(type, &b, sizeof b, 1);
    return *this;
}

HSM_Template &HSM_Template::Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    Add(type, &value, sizeof value, alignof(CK_ULONG));
    return *this;
}

HSM_Template &HSM_Template::Bytes(CK_ATTRIBUTE_TYPE type, const void *data, size_t length) {
    Add(type, data, length, 1);
    return *this;
}

HSM_Template &HSM_Template::Text(CK_ATTRIBUTE_TYPE type, std::string_view text) {
    return Bytes(type, text.data(), text.size());
}

HSM_Template &HSM_Template::Take(CK_ATTRIBUTE_TYPE type, HSM_SecretBin value) {
    // Each block also uses up an entry, so taken_ never exceeds count_ and this one bound covers
    // blocks_ too. A negative length would turn into a huge CK_ULONG below.
    if (!ok_ || count_ >= HSM_TEMPLATE_MAX || value.length() < 0) {
        ok_ = false;
        return *this;
    }
    // The length has to be read before the next line moves the block away. For a taken entry the
    // offset is an index into blocks_, not an octet position.
    entries_[count_++] = {type, taken_, static_cast<CK_ULONG>(value.length()), true};
    blocks_[taken_++] = std::move(value);
    return *this;
}

HSM_Template HSM_Template::WithoutFalseUsages() const {
    static constexpr CK_ATTRIBUTE_TYPE kUsages[] = {CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN,
                                                    CKA_VERIFY,  CKA_WRAP,    CKA_UNWRAP};
    HSM_Template t;
    // A spoiled source gives a spoiled copy: with ok_ false, Add refuses everything that follows.
    t.ok_ = ok_;
    for (size_t i = 0; i < count_; ++i) {
        const Entry &e = entries_[i];
        // Taken blocks are copied into the new template's arena, so there they count towards its
        // 4096 octets.
        const unsigned char *value = e.taken ? blocks_[e.offset].data() : arena_ + e.offset;
        const bool usage = std::find(std::begin(kUsages), std::end(kUsages), e.type) != std::end(kUsages);
        // Only usages are dropped; CKA_PRIVATE FALSE stays. HSM_PublicKeySearch with sign set goes
        // from eight attributes to six, losing CKA_ENCRYPT and CKA_WRAP.
        if (usage && e.length == 1 && value[0] == CK_FALSE) continue;
        // Whatever has the size of a CK_ULONG keeps its alignment.
        t.Add(e.type, value, e.length, e.length == sizeof(CK_ULONG) ? alignof(CK_ULONG) : 1);
    }
    return t;
}

// Pointers are worked out anew at each call because the arena moves with the object. The array
// lies inside the template, so call this after the last attribute is added and the last move, and
// keep the template alive while the token reads it.
CK_ATTRIBUTE *HSM_Template::data() {
    for (size_t i = 0; i < count_; ++i) {
        const Entry &e = entries_[i];
        void *value = e.taken ? static_cast<void *>(blocks_[e.offset].data()) : static_cast<void *>(arena_ + e.offset);
        attrs_[i] = {e.type, value, e.length};
    }
    return attrs_;
}

HSM_Template HSM_PrivateKeySearch(const unsigned char *keyId, bool sign) {
    HSM_Template t;
    RsaKeyHead(t, CKO_PRIVATE_KEY);
    t.Bytes(CKA_ID, keyId, HSM_KEY_ID_LENGTH);
    PrivateKeyUsages(t, sign);
    return t;
}

HSM_Template HSM_PublicKeySearch(const unsigned char *keyId, bool sign) {
    HSM_Template t = PublicKeySearchHead(keyId, sign);
    t.Bool(CKA_ENCRYPT, !sign).Bool(CKA_PRIVATE, false).Bool(CKA_WRAP, !sign);
    return t;
}

HSM_Template HSM_PublicKeyDeleteSearch(const unsigned char *keyId, bool sign) {
    HSM_Template t = PublicKeySearchHead(keyId, sign);
    t.Bool(CKA_WRAP, !sign).Bool(CKA_ENCRYPT, !sign).Bool(CKA_PRIVATE, false);
    return t;
}

HSM_Template HSM_KeyUsageSearch(CK_OBJECT_CLASS keyClass, const unsigned char *keyId, bool sign) {
    // Any class other than CKO_PRIVATE_KEY is treated as public. Without CKA_TOKEN in the list,
    // session objects can match too.
    const bool privateKey = keyClass == CKO_PRIVATE_KEY;
    const CK_ATTRIBUTE_TYPE usage = sign ? (privateKey ? CKA_SIGN : CKA_VERIFY)
                                         : (privateKey ? CKA_DECRYPT : CKA_ENCRYPT);
    HSM_Template t;
    t.Ulong(CKA_CLASS, keyClass).Ulong(CKA_KEY_TYPE, CKK_RSA).Bytes(CKA_ID, keyId, HSM_KEY_ID_LENGTH).Bool(usage, true);
    return t;
}

HSM_Template HSM_CertificateSearch(const unsigned char *keyId) {
    HSM_Template t;
    t.Ulong(CKA_CLASS, CKO_CERTIFICATE)
        .Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .Bool(CKA_TOKEN, true)
        .Bytes(CKA_ID, keyId, HSM_KEY_ID_LENGTH);
    return t;
}

HSM_Template HSM_AnyCertificateSearch() {
    HSM_Template t;
    t.Ulong(CKA_CLASS, CKO_CERTIFICATE);
    return t;
}

HSM_Template HSM_RandomSearch(std::string_view label) {
    HSM_Template t;
    // Private objects are visible only after the user has logged in, so before that this search
    // finds nothing.
    t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true).Text(CKA_LABEL, label);
    return t;
}

HSM_Template HSM_LabelTemplate(std::string_view label) {
    HSM_Template t;
    t.Text(CKA_LABEL, label);
    return t;
}

HSM_Template HSM_IdTemplate(const unsigned char *keyId, size_t length) {
    HSM_Template t;
    t.Bytes(CKA_ID, keyId, length);
    return t;
}

HSM_Template HSM_GenPublicKeyTemplate(CK_ULONG modulusBits, bool sign) {
    HSM_Template t;
    RsaKeyHead(t, CKO_PUBLIC_KEY);
    t.Text(CKA_LABEL, HSM_GEN_PUBLIC_LABEL)
        .Bytes(CKA_ID, kTemporaryId, sizeof kTemporaryId)
        .Bool(CKA_WRAP, !sign)
        .Bool(CKA_ENCRYPT, !sign)
        .Ulong(CKA_MODULUS_BITS, modulusBits)
        .Bool(CKA_PRIVATE, false)
        .Bool(CKA_VERIFY, sign)
        .Bytes(CKA_PUBLIC_EXPONENT, kPublicExponent, sizeof kPublicExponent);
    return t;
}

HSM_Template HSM_GenPrivateKeyTemplate(bool sign) {
    HSM_Template t;
    RsaKeyHead(t, CKO_PRIVATE_KEY);
    t.Text(CKA_LABEL, HSM_GEN_PRIVATE_LABEL).Bytes(CKA_ID, kTemporaryId, sizeof kTemporaryId);
    PrivateKeyUsages(t, sign);
    // Left to the token, a sensitive key may still be wrapped off it.
    t.Bool(CKA_EXTRACTABLE, false);
    return t;
}

HSM_Template HSM_PrivateKeyObject(std::span<const unsigned char> subject, std::span<const unsigned char> keyId,
                                  bool sign, std::span<HSM_SecretBin, 8> parts) {
    // Paired with parts by index: a changed order would still build and leave ok() true, but store
    // the numbers under the wrong attributes.
    static constexpr CK_ATTRIBUTE_TYPE kPartTypes[8] = {CKA_MODULUS,    CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT,
                                                        CKA_PRIME_1,    CKA_PRIME_2,         CKA_EXPONENT_1,
                                                        CKA_EXPONENT_2, CKA_COEFFICIENT};
    HSM_Template t;
    RsaKeyHead(t, CKO_PRIVATE_KEY);
    t.Bytes(CKA_SUBJECT, subject.data(), subject.size())
        .Bytes(CKA_ID, keyId.data(), keyId.size())
        .Bool(CKA_SENSITIVE, true)
        .Bool(CKA_SIGN, sign)
        .Bool(CKA_UNWRAP, !sign)
        .Bool(CKA_DECRYPT, !sign)
        .Bool(CKA_PRIVATE, true);
    // The caller's blocks are given up here even if the template is already spoiled. The full
    // shape has 19 attributes, one short of HSM_TEMPLATE_MAX.
    for (size_t i = 0; i < parts.size(); ++i) t.Take(kPartTypes[i], std::move(parts[i]));
    t.Bool(CKA_EXTRACTABLE, false);
    return t;
}

HSM_Template HSM_PublicKeyObject(std::span<const unsigned char> subject, std::span<const unsigned char> keyId,
                                 bool sign, HSM_SecretBin modulus, HSM_SecretBin exponent) {
    HSM_Template t;
    RsaKeyHead(t, CKO_PUBLIC_KEY);
    t.Bytes(CKA_SUBJECT, subject.data(), subject.size())
        .Bytes(CKA_ID, keyId.data(), keyId.size())
        .Bool(CKA_WRAP, !sign)
        .Bool(CKA_ENCRYPT, !sign)
        .Take(CKA_MODULUS, std::move(modulus))
        .Bool(CKA_VERIFY, sign)
        .Bool(CKA_PRIVATE, false)
        .Take(CKA_PUBLIC_EXPONENT, std::move(exponent));
    return t;
}

HSM_Template HSM_CertificateObject(std::span<const unsigned char> subject, std::span<const unsigned char> keyId,
                                   std::span<const unsigned char> value) {
    HSM_Template t;
    // Everything here is copied into the arena: a 3000-octet certificate and a 200-octet subject
    // leave 896 octets for the identifier, two CK_ULONGs and two booleans.
    t.Ulong(CKA_CLASS, CKO_CERTIFICATE)
        .Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .Bool(CKA_TOKEN, true)
        .Bytes(CKA_SUBJECT, subject.data(), subject.size())
        .Bytes(CKA_ID, keyId.data(), keyId.size())
        .Bool(CKA_PRIVATE, false)
        .Bytes(CKA_VALUE, value.data(), value.size());
    return t;
}

HSM_Template HSM_RandomObject(std::string_view label, HSM_SecretBin value) {
    HSM_Template t;
    // Class, token flag, privacy and label are those HSM_RandomSearch asks for, so keep the two in
    // step or stored values are no longer found.
    t.Ulong(CKA_CLASS, CKO_DATA)
        .Bool(CKA_TOKEN, true)
        .Bool(CKA_PRIVATE, true)
        .Text(CKA_LABEL, label)
        .Take(CKA_VALUE, std::move(value));
    return t;
}
