// A decoded Name to text: most specific RDN first, lowercase labels, seven
// escaped characters.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "PX2Asn_Cert/cert_info.h"
#include "cert/dn.h"
#include "charset/charset.h"

namespace {

struct Label {
    ASN_OID oid;
    const char *text;
};

constexpr unsigned char kCN[] = {0x55, 0x04, 0x03};
constexpr unsigned char kSerial[] = {0x55, 0x04, 0x05};
constexpr unsigned char kC[] = {0x55, 0x04, 0x06};
constexpr unsigned char kL[] = {0x55, 0x04, 0x07};
constexpr unsigned char kS[] = {0x55, 0x04, 0x08};
constexpr unsigned char kSt[] = {0x55, 0x04, 0x09};
constexpr unsigned char kO[] = {0x55, 0x04, 0x0A};
constexpr unsigned char kOU[] = {0x55, 0x04, 0x0B};
constexpr unsigned char kDnq[] = {0x55, 0x04, 0x2E};
constexpr unsigned char kDc[] = {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19};
constexpr unsigned char kEmail[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};

#define LABEL(oid, text) {{int(sizeof oid), oid}, text}
const Label kLabels[] = {
    LABEL(kCN, "cn="),   LABEL(kSerial, "serial="), LABEL(kC, "c="),   LABEL(kL, "l="),
    LABEL(kS, "s="),     LABEL(kSt, "st="),         LABEL(kO, "o="),   LABEL(kOU, "ou="),
    LABEL(kDnq, "dnQulifier="), LABEL(kDc, "dc="),  LABEL(kEmail, "e="),
};
#undef LABEL

const char *LabelOf(const std::vector<unsigned char> &typeDer) {
    ASN_TLV tlv;
    if (ASN_ReadTlv(typeDer, tlv) && tlv.tag == 0x06) {
        ASN_OID oid{int(tlv.content.size()), tlv.content.data()};
        for (const auto &label : kLabels)
            if (ASN_OidEqual(&oid, &label.oid)) return label.text;
    }
    return "?\?=";  // unknown type
}

bool Accepted(unsigned tag) {
    switch (tag) {
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x0C: case 0x13:
    case 0x14: case 0x16: case 0x17: case 0x18: case 0x30: case 0x31: case 0xB3: case 0xB5:
        return true;
    default:
        return (tag >= 0x80 && tag <= 0x86) || (tag >= 0xA0 && tag <= 0xAD);
    }
}

bool Escaped(char c) {
    return std::strchr(",+\"\\<>;", c) != nullptr && c != '\0';
}

// Leading and trailing spaces go, inner runs become one.
std::string SqueezeSpaces(const std::string &in) {
    std::string out;
    for (char c : in) {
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

int ASN_Tlv_Content(const unsigned char *der, int length, const unsigned char **content, int *contentLength) {
    *content = nullptr;
    *contentLength = 0;
    if (der == nullptr || length < 2) return -1;
    ASN_TLV tlv;
    if (!ASN_ReadTlv({der, size_t(length)}, tlv) || !Accepted(tlv.tag)) return -1;
    auto c = tlv.content;
    if (tlv.tag == 0x02 && c.size() > 1 && c[0] == 0x00 && (c[1] & 0x80)) c = c.subspan(1);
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
    if (ASN_Tlv_Content(der, length, &content, &contentLength) != 0 || contentLength == 0) return 0;
    std::string value;
    if (der[0] == 0x0C) {
        char *converted = nullptr;
        PX_BIN in{contentLength, const_cast<unsigned char *>(content)};
        if (CS_FromUTF8(&converted, &in, CS_EUCKR) != 0 || converted == nullptr) return -1;
        value = converted;
        PX_free(converted);
    } else {
        value.assign(reinterpret_cast<const char *>(content), size_t(contentLength));
        value.resize(std::strlen(value.c_str()));  // a text ends at its first zero octet
        if (der[0] == 0x13) value = SqueezeSpaces(value);
    }
    size_t max = std::min<size_t>(size - 1, ASN_ATTR_TEXT_MAX), n = 0;
    for (char c : value) {
        size_t need = Escaped(c) ? 2 : 1;
        if (n + need > max) break;
        if (need == 2) text[n++] = '\\';
        text[n++] = c;
    }
    text[n] = '\0';
    return 0;
}

int ASN_Name_ToText(asn1_node value, const char *path, char **text) {
    if (value == nullptr || text == nullptr) return -1;
    *text = nullptr;
    const std::string base = path ? path : "";
    std::string choice;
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
            rdn = Prepend(attr, '+', rdn, ASN_DN_TEXT_MAX);
        }
        dn = Prepend(rdn, ',', dn, ASN_DN_TEXT_MAX);
    }
    auto *out = static_cast<char *>(PX_calloc(dn.size() + 1, 1));
    if (out == nullptr) return -1;
    std::memcpy(out, dn.c_str(), dn.size());
    *text = out;
    return 0;
}
