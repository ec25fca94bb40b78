/*
 * Decodes DER object identifiers and compares them by length and content octets; ASN_IsOid chains
 * both steps.
 */
#include "cert/oid.h"

#include <cstring>

#include "cert/asn_codec.h"

int ASN_OidEqual(const ASN_OID *a, const ASN_OID *b) {
    if (a == nullptr || b == nullptr || a->length != b->length) return 0;
    return a->length == 0 || std::memcmp(a->value, b->value, size_t(a->length)) == 0;
}

bool ASN_ReadOid(std::span<const unsigned char> der, ASN_OID &oid) {
    ASN_TLV tlv;
    if (!ASN_ReadTlv(der, tlv) || tlv.tag != 0x06) return false;
    // Points into der without copying, so oid is valid only while those octets are.
    oid = ASN_OID{int(tlv.content.size()), tlv.content.data()};
    return true;
}

bool ASN_IsOid(std::span<const unsigned char> der, const ASN_OID &oid) {
    ASN_OID got;
    return ASN_ReadOid(der, got) && ASN_OidEqual(&got, &oid) != 0;
}
