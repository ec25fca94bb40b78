// A decoded Name to text: most specific RDN first, lowercase labels, seven
// escaped characters.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cert/dn.h"
#include "cert/oid.h"
#include "charset/charset.h"
#include "platform/px_block.h"

namespace {

struct Label {
    ASN_OID oid;
    const char *text;
};

const Label kLabels[] = {
    {ASN_OID_COMMON_NAME, "cn="},
    {ASN_OID_SERIAL_NUMBER, "serial="},
    {ASN_OID_COUNTRY, "c="},
    {ASN_OID_LOCALITY, "l="},
    {ASN_OID_STATE, "s="},
    {ASN_OID_STREET, "st="},
    {ASN_OID_ORGANIZATION, "o="},
    {ASN_OID_ORG_UNIT, "ou="},
    {ASN_OID_DN_QUALIFIER, "dnQulifier="},
    {ASN_OID_DOMAIN_COMPONENT, "dc="},
    {ASN_OID_EMAIL, "e="},
};

// Decodes the type, then searches kLabels in order. A type that is no OBJECT IDENTIFIER and one
// without a row get the same unknown label, so neither makes the name fail.
const char *LabelOf(const std::vector<unsigned char> &typeDer) {
    ASN_OID oid;
    if (ASN_ReadOid(typeDer, oid)) {
        for (const auto &label : kLabels)
            if (ASN_OidEqual(&oid, &label.oid)) return label.text;
    }
    return "?\?=";  // unknown type
}

bool Accepted(unsigned tag) {
    switch (tag) {
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x0C:
        case 0x13:
        case 0x14:
        case 0x16:
        case 0x17:
        case 0x18:
        case 0x30:
        case 0x31:
        case 0xB3:
        case 0xB5: return true;
        default: return (tag >= 0x80 && tag <= 0x86) || (tag >= 0xA0 && tag <= 0xAD);
    }
}

// strchr also matches the terminator of its string, so a zero char has to be excluded separately.
bool Escaped(char c) { return std::strchr(",+\"\\<>;", c) != nullptr && c != '\0'; }

// Leading and trailing spaces go, inner runs become one.
std::string SqueezeSpaces(const std::string &in) {
    std::string out;
    for (char c : in) {
        // The empty test drops leading spaces and the back test drops repeats. One trailing space
        // can survive the loop and is popped after it: "  a  b " becomes "a b ", then "a b".
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// "first" + sep + "rest", or first alone when rest is empty; cut to max.
std::string Prepend(const std::string &first, char sep, const std::string &rest, size_t max) {
    std::string out = rest.empty() ? first : first + sep + rest;
    if (out.size() > max) out.resize(max);
    return out;
}

}  // namespace

// Hands out a pointer into the caller's DER, not a copy, so der must outlive content. On failure
// the outputs are null and 0.
int ASN_Tlv_Content(const unsigned char *der, int length, const unsigned char **content, int *contentLength) {
    *content = nullptr;
    *contentLength = 0;
    if (der == nullptr || length < 2) return -1;
    ASN_TLV tlv;
    if (!ASN_ReadTlv({der, size_t(length)}, tlv) || !Accepted(tlv.tag)) return -1;
    auto c = tlv.content;
    // A positive INTEGER whose top bit is set carries a leading zero octet; it is dropped to leave
    // the magnitude. Content 00 80 becomes 80, while 00 alone stays.
    if (tlv.tag == 0x02 && c.size() > 1 && c[0] == 0x00 && (c[1] & 0x80)) c = c.subspan(1);
    // The first content octet of a BIT STRING counts the unused bits and is not part of the value.
    if (tlv.tag == 0x03 && !c.empty()) c = c.subspan(1);
    *content = c.data();
    *contentLength = int(c.size());
    return 0;
}

int ASN_AttrValue_ToText(const unsigned char *der, int length, char *text, size_t size) {
    if (text == nullptr || size == 0) return -1;
    text[0] = '\0';
    const unsigned char *content = nullptr;
    int contentLength = 0;
    // A value that cannot be read, has a tag outside Accepted or is empty gives empty text and
    // success, so one such attribute does not fail the whole name.
    if (ASN_Tlv_Content(der, length, &content, &contentLength) != 0 || contentLength == 0) return 0;
    std::string value;
    if (der[0] == 0x0C) {
        char *converted = nullptr;
        PX_BIN in{contentLength, const_cast<unsigned char *>(content)};
        int rc = CS_FromUTF8(&converted, &in, CS_EUCKR);
        // Takes the block before rc is tested, so the early return releases it too.
        HSM_PxBlock<char> owned(converted);
        if (rc != 0 || converted == nullptr) return -1;
        value = converted;
    } else {
        value.assign(reinterpret_cast<const char *>(content), size_t(contentLength));
        value.resize(std::strlen(value.c_str()));  // a text ends at its first zero octet
        if (der[0] == 0x13) value = SqueezeSpaces(value);
    }
    size_t max = std::min<size_t>(size - 1, ASN_ATTR_TEXT_MAX), n = 0;
    for (char c : value) {
        // An escaped character needs room for both chars, so a backslash is never written without
        // its partner. With max 5, "abcd," stops at "abcd", because the pair would need 6.
        size_t need = Escaped(c) ? 2 : 1;
        if (n + need > max) break;
        if (need == 2) text[n++] = '\\';
        text[n++] = c;
    }
    text[n] = '\0';
    return 0;
}

// On success *text is a new PX_calloc block that the caller must release. Any attribute that fails
// to read or convert fails the whole name.
int ASN_Name_ToText(asn1_node value, const char *path, char **text) {
    if (value == nullptr || text == nullptr) return -1;
    *text = nullptr;
    const std::string base = path ? path : "";
    std::string choice;
    // Reading a CHOICE node yields the name of the chosen alternative, which is also the next path
    // element.
    if (ASN_ReadText(value, base, choice) != 0 || choice != "rdnSequence") return -1;
    const std::string seq = ASN_Path(base, "rdnSequence");
    int rdns = 0;
    if (ASN_Count(value, seq, rdns) != 0) return -1;
    std::string dn;
    for (int i = 1; i <= rdns; i++) {
        const std::string rdnPath = seq + ".?" + std::to_string(i);
        int attrs = 0;
        if (ASN_Count(value, rdnPath, attrs) != 0) return -1;
        std::string rdn;
        for (int j = 1; j <= attrs; j++) {
            const std::string attrPath = rdnPath + ".?" + std::to_string(j);
            std::vector<unsigned char> type, der;
            if (ASN_ReadBytes(value, attrPath + ".type", type) != 0) return -1;
            if (ASN_ReadBytes(value, attrPath + ".value", der) != 0) return -1;
            char valueText[ASN_ATTR_TEXT_MAX + 1];
            if (ASN_AttrValue_ToText(der.data(), int(der.size()), valueText, sizeof valueText) != 0) return -1;
            std::string attr = std::string(LabelOf(type)) + valueText;
            if (attr.size() > ASN_ATTR_TEXT_MAX) attr.resize(ASN_ATTR_TEXT_MAX);
            // Prepending reverses the encoded order, here within an RDN and below across RDNs:
            // c=KR, o=Org, cn=Kim becomes "cn=Kim,o=Org,c=KR". A cut therefore loses the end that
            // was encoded first.
            rdn = Prepend(attr, '+', rdn, ASN_DN_TEXT_MAX);
        }
        dn = Prepend(rdn, ',', dn, ASN_DN_TEXT_MAX);
    }
    // The extra zeroed octet is the terminator; memcpy copies only the characters.
    auto *out = static_cast<char *>(PX_calloc(dn.size() + 1, 1));
    if (out == nullptr) return -1;
    std::memcpy(out, dn.c_str(), dn.size());
    *text = out;
    return 0;
}
