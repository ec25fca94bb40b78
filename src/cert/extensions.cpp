// Extension readers. Key usage, policies, extended key usage and alternative
// names must decode; the others leave their fields empty when they do not.
#include "cert/extensions.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>

#include "cert/dn.h"
#include "charset/charset.h"
#include "platform/hex.h"

namespace {

constexpr unsigned char kKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr unsigned char kBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr unsigned char kPolicies[] = {0x55, 0x1D, 0x20};
constexpr unsigned char kExtKeyUsage[] = {0x55, 0x1D, 0x25};
constexpr unsigned char kSubjectAltName[] = {0x55, 0x1D, 0x11};
constexpr unsigned char kAuthKeyId[] = {0x55, 0x1D, 0x23};
constexpr unsigned char kSubjectKeyId[] = {0x55, 0x1D, 0x0E};
constexpr unsigned char kCRLDistPoints[] = {0x55, 0x1D, 0x1F};
constexpr unsigned char kPolicyConstraints[] = {0x55, 0x1D, 0x24};
constexpr unsigned char kAuthInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};
constexpr unsigned char kQualifierCPS[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x02, 0x01};
constexpr unsigned char kQualifierNotice[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x02, 0x02};

constexpr ASN_OID Oid(const unsigned char *v, int n) { return ASN_OID{n, v}; }
#define OID(a) Oid(a, int(sizeof a))

struct Reader {
    ASN_OID oid;
    int (*read)(ASN_EXT_VALUE, ASN_CERT_INFO *);
    bool mustSucceed;
};

// In the order the walk compares them; policyConstraints is known and skipped.
const Reader kReaders[] = {
    {OID(kKeyUsage), ASN_Ext_KeyUsage, true},
    {OID(kBasicConstraints), ASN_Ext_BasicConstraints, false},
    {OID(kPolicies), ASN_Ext_CertificatePolicies, true},
    {OID(kExtKeyUsage), ASN_Ext_ExtKeyUsage, true},
    {OID(kSubjectAltName), ASN_Ext_SubjectAltName, true},
    {OID(kAuthKeyId), ASN_Ext_AuthorityKeyId, false},
    {OID(kSubjectKeyId), ASN_Ext_SubjectKeyId, false},
    {OID(kCRLDistPoints), ASN_Ext_CRLDistPoints, false},
    {OID(kPolicyConstraints), nullptr, false},
    {OID(kAuthInfoAccess), ASN_Ext_AuthInfoAccess, false},
};

const char *const kKeyUsageNames[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                      "dataEncipherment", "keyAgreement",   "keyCertSign",
                                      "cRLSign",          "encipherOnly",   "decipherOnly"};

const char *const kPurposeNames[] = {"id-kp-serverAuth",     "id-kp-clientAuth",    "id-kp-codeSigning",
                                     "id-kp-emailProtection", "id-kp-ipsecEndSystem", "id-kp-ipsecTunnel",
                                     "id-kp-ipsecUser",      "id-kp-timeStamping"};
constexpr unsigned char kPurposePrefix[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03};

// "키 사용의 정보가 없습니다."
const char kNoKeyUsage[] = "\xc5\xb0 \xbb\xe7\xbf\xeb\xc0\xc7 \xc1\xa4\xba\xb8\xb0\xa1 \xbe\xf8\xbd\xc0\xb4\xcf\xb4\xd9.";
// "주체종류=CA"
const char kSubjectCA[] = "\xc1\xd6\xc3\xbc\xc1\xbe\xb7\xf9=CA";
// "주체종류=가입자 인증서"
const char kSubjectEndEntity[] = "\xc1\xd6\xc3\xbc\xc1\xbe\xb7\xf9=\xb0\xa1\xc0\xd4\xc0\xda \xc0\xce\xc1\xf5\xbc\xad";
// ", 경로길이 제한="
const char kPathLen[] = ", \xb0\xe6\xb7\xce\xb1\xe6\xc0\xcc \xc1\xa6\xc7\xd1=";
// "없음"
const char kNone[] = "\xbe\xf8\xc0\xbd";

// A decoded extension value, freed on every path.
struct Value {
    asn1_node node = nullptr;
    Value() = default;
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    ~Value() { ASN_FreeValue(&node); }
    int Decode(const char *type, std::span<const unsigned char> der) {
        ASN_FreeValue(&node);
        if (der.empty()) return -1;
        return ASN_Decode(type, der.data(), int(der.size()), &node) == 0 ? 0 : -1;
    }
};

std::string Text(std::span<const unsigned char> bytes) {
    std::string out(bytes.begin(), bytes.end());
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Dotted text of an OBJECT IDENTIFIER given as DER; false when it is none.
bool OidText(const std::vector<unsigned char> &der, std::string &out) {
    ASN_TLV tlv;
    if (!ASN_ReadTlv(der, tlv) || tlv.tag != 0x06 || tlv.size != der.size()) return false;
    char *text = nullptr;
    int length = 0;
    if (ASN_OidToText(tlv.content.data(), int(tlv.content.size()), &text, &length) != 0) return false;
    out = text;
    ASN_FreeBuffer(reinterpret_cast<unsigned char *>(text));
    return true;
}

bool IsOid(const std::vector<unsigned char> &der, const ASN_OID &oid) {
    ASN_TLV tlv;
    if (!ASN_ReadTlv(der, tlv) || tlv.tag != 0x06) return false;
    ASN_OID got{int(tlv.content.size()), tlv.content.data()};
    return ASN_OidEqual(&got, &oid) != 0;
}

void DropLastComma(std::string &text) {
    if (!text.empty() && text.back() == ',') text.pop_back();
}

// The text of a DisplayText at path; false when it does not convert.
bool DisplayText(asn1_node v, const std::string &path, std::string &out) {
    std::string choice;
    if (ASN_ReadText(v, path, choice) != 0) return false;
    std::vector<unsigned char> bytes;
    if (ASN_ReadBytes(v, path + "." + choice, bytes) != 0) return false;
    if (choice == "visibleString" || choice == "ia5String") {
        out = Text(bytes);
        return true;
    }
    char *converted = nullptr;
    if (choice == "bmpString") {
        std::vector<uint16_t> units;
        for (size_t i = 0; i + 1 < bytes.size() && units.size() < 0xFFFF; i += 2)
            units.push_back(uint16_t(bytes[i] << 8 | bytes[i + 1]));
        if (CS_BmpToKsc(&converted, units.data(), int(units.size())) != 0) return false;
    } else if (choice == "utf8String") {
        PX_BIN in{int(bytes.size()), bytes.data()};
        if (CS_FromUTF8(&converted, &in, CS_EUCKR) != 0) return false;
    } else {
        return false;
    }
    if (converted == nullptr) return false;
    out = converted;
    PX_free(converted);
    return true;
}

std::string IpText(std::span<const unsigned char> ip) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (ip.size() == 4 && inet_ntop(AF_INET, ip.data(), text, sizeof text)) return text;
    if (ip.size() == 16 && inet_ntop(AF_INET6, ip.data(), text, sizeof text)) return text;
    return HSM_HexString(ip);
}

// One GeneralName (DER) as its item of the alternative-name list; false when
// it is malformed or a directory name has no text.
bool GeneralNameText(const std::vector<unsigned char> &der, std::string &out) {
    out.clear();
    ASN_TLV tlv;
    if (!ASN_ReadTlv(der, tlv) || tlv.size != der.size()) return false;
    switch (tlv.tag) {
    case 0x81: case 0x82: case 0x86:  // rfc822Name, dNSName, uniformResourceIdentifier
        out = Text(tlv.content);
        return true;
    case 0x87:
        out = IpText(tlv.content);
        return true;
    case 0xA3: case 0xA5: case 0x88:  // x400Address, ediPartyName, registeredID
        return true;
    case 0xA0: {  // otherName: type-id, then [0] EXPLICIT value
        ASN_TLV typeId, wrapper, value;
        if (!ASN_ReadTlv(tlv.content, typeId) || typeId.tag != 0x06) return false;
        auto rest = tlv.content.subspan(typeId.size);
        if (!ASN_ReadTlv(rest, wrapper) || wrapper.tag != 0xA0 || wrapper.size != rest.size()) return false;
        if (!ASN_ReadTlv(wrapper.content, value) || value.size != wrapper.content.size()) return false;
        out = HSM_HexString(wrapper.content);
        return true;
    }
    case 0xA4: {  // directoryName: [4] EXPLICIT Name
        Value name;
        if (name.Decode("Name", tlv.content) != 0) return false;
        char *text = nullptr;
        if (ASN_Name_ToText(name.node, "", &text) != 0) return false;
        out = text;
        PX_free(text);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

int ASN_Ext_KeyUsage(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    Value v;
    if (v.Decode("KeyUsage", value) != 0) return -1;
    std::vector<unsigned char> bits;
    int count = 0;
    if (ASN_ReadBits(v.node, "", bits, count) != 0) return -1;
    std::string text;
    for (int bit = 0; bit < 9; bit++)
        if (bit < count && (bits[size_t(bit / 8)] & (0x80 >> (bit % 8)))) text += std::string(kKeyUsageNames[bit]) + ",";
    if (text.empty()) text = kNoKeyUsage;
    else DropLastComma(text);
    ASN_SET(info->szKeyUsage, text.c_str());
    return 0;
}

int ASN_Ext_BasicConstraints(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    Value v;
    if (v.Decode("BasicConstraints", value) != 0) return -1;
    std::string cA;
    bool isCA = ASN_ReadText(v.node, "cA", cA) == 0 && cA == "TRUE";
    std::string text = isCA ? kSubjectCA : kSubjectEndEntity;
    std::vector<unsigned char> pathLen;
    if (ASN_ReadBytes(v.node, "pathLenConstraint", pathLen) == 0 && !pathLen.empty()) {
        if (pathLen.size() > 4) return -1;
        int32_t n = (pathLen[0] & 0x80) ? -1 : 0;
        for (unsigned char b : pathLen) n = int32_t(uint32_t(n) << 8 | b);
        text += kPathLen + std::to_string(n);
    } else if (isCA) {
        text += std::string(kPathLen) + kNone;
    }
    ASN_SET(info->szBasicConstraints, text.c_str());
    return 0;
}

int ASN_Ext_CertificatePolicies(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    Value v;
    if (v.Decode("CertificatePolicies", value) != 0) return -1;
    int policies = 0;
    if (ASN_Count(v.node, "", policies) != 0) return -1;
    std::string oids, cps, notice;
    // Written after every step, so that a qualifier that fails leaves what came before.
    auto store = [&] {
        ASN_SET(info->szPolicyOID, oids.c_str());
        ASN_SET(info->szPolicyCPS, cps.c_str());
        ASN_SET(info->szPolicyNotice, notice.c_str());
    };
    for (int i = 0; i < policies; i++) {
        const std::string policy = "?" + std::to_string(i + 1);
        if (i > 0) oids += ",", cps += ",", notice += ",";
        std::vector<unsigned char> id;
        std::string dotted;
        if (ASN_ReadBytes(v.node, policy + ".policyIdentifier", id) != 0 || !OidText(id, dotted)) return -1;
        oids += dotted;
        store();
        int qualifiers = 0;
        if (ASN_Count(v.node, policy + ".policyQualifiers", qualifiers) != 0) qualifiers = 0;
        for (int q = 1; q <= qualifiers; q++) {
            const std::string qualifier = policy + ".policyQualifiers.?" + std::to_string(q);
            std::vector<unsigned char> qid, qvalue;
            if (ASN_ReadBytes(v.node, qualifier + ".policyQualifierId", qid) != 0 ||
                ASN_ReadBytes(v.node, qualifier + ".qualifier", qvalue) != 0)
                return 0;
            std::string *field = nullptr, text;
            if (IsOid(qid, OID(kQualifierCPS))) {
                Value uri;
                std::vector<unsigned char> bytes;
                if (uri.Decode("CPSuri", qvalue) != 0 || ASN_ReadBytes(uri.node, "", bytes) != 0) return 0;
                text = Text(bytes);
                field = &cps;
            } else if (IsOid(qid, OID(kQualifierNotice))) {
                Value un;
                if (un.Decode("UserNotice", qvalue) != 0) return 0;
                std::string choice;
                if (ASN_ReadText(un.node, "explicitText", choice) == 0) DisplayText(un.node, "explicitText", text);
                if (text.empty()) DisplayText(un.node, "noticeRef.organization", text);
                if (text.empty()) continue;
                field = &notice;
            } else {
                continue;
            }
            if (i == 0) *field = text;
            else *field += text;
            store();
        }
    }
    store();
    return 0;
}

int ASN_Ext_ExtKeyUsage(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    Value v;
    if (v.Decode("ExtKeyUsageSyntax", value) != 0) return -1;
    int count = 0;
    if (ASN_Count(v.node, "", count) != 0) return -1;
    std::string text;
    for (int i = 1; i <= count; i++) {
        std::vector<unsigned char> purpose;
        if (ASN_ReadBytes(v.node, "?" + std::to_string(i), purpose) != 0) return -1;
        for (unsigned n = 1; n <= 8; n++) {
            unsigned char oid[sizeof kPurposePrefix + 1];
            std::memcpy(oid, kPurposePrefix, sizeof kPurposePrefix);
            oid[sizeof kPurposePrefix] = static_cast<unsigned char>(n);
            if (IsOid(purpose, OID(oid))) text += std::string(kPurposeNames[n - 1]) + ",";
        }
    }
    DropLastComma(text);
    ASN_SET(info->szExtKeyUsage, text.c_str());
    return 0;
}

int ASN_Ext_SubjectAltName(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    Value v;
    if (v.Decode("GeneralNames", value) != 0) return -1;
    int count = 0;
    if (ASN_Count(v.node, "", count) != 0) return -1;
    std::string text;
    for (int i = 1; i <= count; i++) {
        std::vector<unsigned char> der;
        std::string item;
        if (ASN_ReadBytes(v.node, "?" + std::to_string(i), der) != 0 || !GeneralNameText(der, item)) return -1;
        text += item + ",";
    }
    DropLastComma(text);
    ASN_SET(info->szSubjectAltName, text.c_str());
    return 0;
}

int ASN_Ext_AuthorityKeyId(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    Value v;
    if (v.Decode("AuthorityKeyIdentifier", value) != 0) return -1;
    std::vector<unsigned char> bytes;
    if (ASN_ReadBytes(v.node, "keyIdentifier", bytes) == 0) ASN_SetHexField(info->szAuthKeyId, sizeof info->szAuthKeyId, bytes.data(), bytes.size());
    if (ASN_ReadBytes(v.node, "authorityCertSerialNumber", bytes) == 0)
        ASN_SerialToText(bytes.data(), bytes.size(), info->szAuthCertSerial, sizeof info->szAuthCertSerial);
    return 0;
}

int ASN_Ext_SubjectKeyId(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    Value v;
    std::vector<unsigned char> bytes;
    if (v.Decode("SubjectKeyIdentifier", value) != 0 || ASN_ReadBytes(v.node, "", bytes) != 0) return -1;
    ASN_SetHexField(info->szSubjectKeyId, sizeof info->szSubjectKeyId, bytes.data(), bytes.size());
    return 0;
}

int ASN_Ext_CRLDistPoints(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    Value v;
    if (v.Decode("CRLDistPointsSyntax", value) != 0) return -1;
    int points = 0;
    if (ASN_Count(v.node, "", points) != 0) return -1;
    std::string text;
    for (int i = 1; i <= points; i++) {
        const std::string point = "?" + std::to_string(i) + ".distributionPoint";
        std::string choice;
        if (ASN_ReadText(v.node, point, choice) != 0 || choice != "fullName") continue;
        for (int k = 1; k <= 2; k++) {
            std::vector<unsigned char> der;
            ASN_TLV tlv;
            if (ASN_ReadBytes(v.node, point + ".fullName.?" + std::to_string(k), der) != 0) break;
            if (ASN_ReadTlv(der, tlv) && tlv.tag == 0x86) {
                text += Text(tlv.content);
                break;
            }
        }
    }
    ASN_SET(info->szCRLDistPoints, text.c_str());
    return 0;
}

int ASN_Ext_AuthInfoAccess(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    Value v;
    if (v.Decode("AuthorityInfoAccessSyntax", value) != 0) return -1;
    int count = 0;
    if (ASN_Count(v.node, "", count) != 0 || count == 0) return -1;
    std::vector<unsigned char> method, location;
    std::string methodText, locationText;
    if (ASN_ReadBytes(v.node, "?1.accessMethod", method) == 0) OidText(method, methodText);
    ASN_TLV tlv;
    if (ASN_ReadBytes(v.node, "?1.accessLocation", location) == 0 && ASN_ReadTlv(location, tlv) && tlv.tag == 0x86)
        locationText = Text(tlv.content);
    std::string text;
    if (!methodText.empty() && !locationText.empty()) text = methodText + "|" + locationText;
    else if (!methodText.empty()) text = methodText;
    else text = locationText;
    ASN_SET(info->szAuthInfoAccess, text.c_str());
    return 0;
}

int ASN_Cert_GetExtensions(asn1_node cert, ASN_CERT_INFO *info) {
    if (cert == nullptr || info == nullptr) return -1;
    const std::string base = "tbsCertificate.extensions";
    int count = 0;
    if (ASN_Count(cert, base, count) != 0) return 0;  // no extensions
    for (int i = 1; i <= count; i++) {
        const std::string ext = base + ".?" + std::to_string(i);
        std::vector<unsigned char> id, octets;
        std::string critical;
        if (ASN_ReadBytes(cert, ext + ".extnID", id) != 0 || ASN_ReadBytes(cert, ext + ".extnValue", octets) != 0)
            return -1;
        const Reader *reader = nullptr;
        for (const auto &r : kReaders)
            if (IsOid(id, r.oid)) {
                reader = &r;
                break;
            }
        if (reader == nullptr) {
            if (ASN_ReadText(cert, ext + ".critical", critical) == 0 && critical == "TRUE") return -1;
            continue;
        }
        if (reader->read == nullptr) continue;
        if (reader->read(octets, info) != 0 && reader->mustSucceed) return -1;
    }
    return 0;
}
