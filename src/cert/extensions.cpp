// Extension readers. Key usage, policies, extended key usage and alternative
// names must decode; the others leave their fields empty when they do not.
#include "cert/extensions.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cert/dn.h"
#include "cert/fields.h"
#include "cert/oid.h"
#include "cert/text_join.h"
#include "charset/charset.h"
#include "platform/hex.h"
#include "platform/ip_text.h"
#include "platform/px_block.h"

namespace {

// A row ties an extension OID to its reader. A null read marks an extension that is recognised but
// not read, and mustSucceed decides whether a failing reader stops the walk in
// ASN_Cert_GetExtensions.
struct Reader {
    ASN_OID oid;
    int (*read)(ASN_EXT_VALUE, ASN_CERT_INFO *);
    bool mustSucceed;
};

// In the order the walk compares them; policyConstraints is known and skipped.
const Reader kReaders[] = {
    {ASN_OID_KEY_USAGE, ASN_Ext_KeyUsage, true},
    {ASN_OID_BASIC_CONSTRAINTS, ASN_Ext_BasicConstraints, false},
    {ASN_OID_CERT_POLICIES, ASN_Ext_CertificatePolicies, true},
    {ASN_OID_EXT_KEY_USAGE, ASN_Ext_ExtKeyUsage, true},
    {ASN_OID_SUBJECT_ALT_NAME, ASN_Ext_SubjectAltName, true},
    {ASN_OID_AUTHORITY_KEY_ID, ASN_Ext_AuthorityKeyId, false},
    {ASN_OID_SUBJECT_KEY_ID, ASN_Ext_SubjectKeyId, false},
    {ASN_OID_CRL_DIST_POINTS, ASN_Ext_CRLDistPoints, false},
    {ASN_OID_POLICY_CONSTRAINTS, nullptr, false},
    {ASN_OID_AUTH_INFO_ACCESS, ASN_Ext_AuthInfoAccess, false},
};

// Indexed by the bit number of the KeyUsage BIT STRING, so the order must not change.
const char *const kKeyUsageNames[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                      "dataEncipherment", "keyAgreement",   "keyCertSign",
                                      "cRLSign",          "encipherOnly",   "decipherOnly"};

struct Purpose {
    ASN_OID oid;
    const char *name;
};
const Purpose kPurposes[] = {
    {ASN_OID_KP_SERVER_AUTH, "id-kp-serverAuth"},
    {ASN_OID_KP_CLIENT_AUTH, "id-kp-clientAuth"},
    {ASN_OID_KP_CODE_SIGNING, "id-kp-codeSigning"},
    {ASN_OID_KP_EMAIL_PROTECTION, "id-kp-emailProtection"},
    {ASN_OID_KP_IPSEC_END_SYSTEM, "id-kp-ipsecEndSystem"},
    {ASN_OID_KP_IPSEC_TUNNEL, "id-kp-ipsecTunnel"},
    {ASN_OID_KP_IPSEC_USER, "id-kp-ipsecUser"},
    {ASN_OID_KP_TIME_STAMPING, "id-kp-timeStamping"},
};

// "키 사용의 정보가 없습니다."
const char kNoKeyUsage[] =
    "\xc5\xb0 \xbb\xe7\xbf\xeb\xc0\xc7 \xc1\xa4\xba\xb8\xb0\xa1 \xbe\xf8\xbd\xc0\xb4\xcf\xb4\xd9.";
// "주체종류=CA"
const char kSubjectCA[] = "\xc1\xd6\xc3\xbc\xc1\xbe\xb7\xf9=CA";
// "주체종류=가입자 인증서"
const char kSubjectEndEntity[] = "\xc1\xd6\xc3\xbc\xc1\xbe\xb7\xf9=\xb0\xa1\xc0\xd4\xc0\xda \xc0\xce\xc1\xf5\xbc\xad";
// ", 경로길이 제한="
const char kPathLen[] = ", \xb0\xe6\xb7\xce\xb1\xe6\xc0\xcc \xc1\xa6\xc7\xd1=";
// "없음"
const char kNone[] = "\xbe\xf8\xc0\xbd";

std::string Text(std::span<const unsigned char> bytes) {
    std::string out(bytes.begin(), bytes.end());
    // Cuts at the first zero octet, so the length agrees with what the C string functions see
    // later when the text goes into a field.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Dotted text of an OBJECT IDENTIFIER given as DER; false when it is none.
bool OidText(const std::vector<unsigned char> &der, std::string &out) {
    ASN_TLV tlv;
    // tlv.size counts the whole element, header included, so the comparison rejects octets left
    // over after the OBJECT IDENTIFIER.
    if (!ASN_ReadTlv(der, tlv) || tlv.tag != 0x06 || tlv.size != der.size()) return false;
    char *text = nullptr;
    int length = 0;
    if (ASN_OidToText(tlv.content.data(), int(tlv.content.size()), &text, &length) != 0) return false;
    ASN_Buffer<char> owned(text);
    out = text;
    return true;
}

// The list builders add a comma after each item and call this once at the end. Only one comma
// goes, so an empty last item still shows: "a,," becomes "a,".
void DropLastComma(std::string &text) {
    if (!text.empty() && text.back() == ',') text.pop_back();
}

// The text of a DisplayText at path; false when it does not convert.
bool DisplayText(asn1_node v, const std::string &path, std::string &out) {
    // The chosen alternative's name completes the path to the string and also selects the
    // conversion. out is written only on success, which lets callers test it for empty instead of
    // using the result.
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
        // Each BMPString unit is two octets, high one first: AC 00 gives 0xAC00. The i + 1 test
        // leaves out an odd last octet, and the count stops at 0xFFFF units.
        for (size_t i = 0; i + 1 < bytes.size() && units.size() < 0xFFFF; i += 2)
            units.push_back(uint16_t(bytes[i] << 8 | bytes[i + 1]));
        if (CS_BmpToKsc(&converted, units.data(), int(units.size())) != 0) return false;
    } else if (choice == "utf8String") {
        PX_BIN in{int(bytes.size()), bytes.data()};
        if (CS_FromUTF8(&converted, &in, CS_EUCKR) != 0) return false;
    } else {
        return false;
    }
    HSM_PxBlock<char> owned(converted);
    if (converted == nullptr) return false;
    out = converted;
    return true;
}

std::string IpText(std::span<const unsigned char> ip) {
    const std::string text = PLT_IpText(ip);
    // An address that PLT_IpText gives no text for is still reported, as hex of its raw octets.
    return text.empty() ? HSM_HexString(ip) : text;
}

// One GeneralName (DER) as its item of the alternative-name list; false when
// it is malformed or a directory name has no text.
bool GeneralNameText(const std::vector<unsigned char> &der, std::string &out) {
    out.clear();
    ASN_TLV tlv;
    if (!ASN_ReadTlv(der, tlv) || tlv.size != der.size()) return false;
    switch (tlv.tag) {
        case 0x81:
        case 0x82:
        case 0x86:  // rfc822Name, dNSName, uniformResourceIdentifier
            out = Text(tlv.content);
            return true;
        case 0x87: out = IpText(tlv.content); return true;
        case 0xA3:
        case 0xA5:
        case 0x88:  // x400Address, ediPartyName, registeredID
            // These kinds count as valid but have no text. The empty item keeps its place between
            // the commas of the list.
            return true;
        case 0xA0: {  // otherName: type-id, then [0] EXPLICIT value
            ASN_TLV typeId, wrapper, value;
            if (!ASN_ReadTlv(tlv.content, typeId) || typeId.tag != 0x06) return false;
            // typeId.size includes the header, so rest starts exactly at the [0] wrapper, which
            // must fill it to the end.
            auto rest = tlv.content.subspan(typeId.size);
            if (!ASN_ReadTlv(rest, wrapper) || wrapper.tag != 0xA0 || wrapper.size != rest.size()) return false;
            if (!ASN_ReadTlv(wrapper.content, value) || value.size != wrapper.content.size()) return false;
            // The type-id is checked but not output. The hex covers the complete inner element: a
            // value 0C 01 41 gives six digits, tag and length included.
            out = HSM_HexString(wrapper.content);
            return true;
        }
        case 0xA4: {  // directoryName: [4] EXPLICIT Name
            // Because the tag is explicit, the content is a complete Name of its own and can be
            // decoded and passed to ASN_Name_ToText with an empty path.
            ASN_Value name;
            if (name.Decode("Name", tlv.content) != 0) return false;
            char *text = nullptr;
            if (ASN_Name_ToText(name.get(), "", &text) != 0) return false;
            HSM_PxBlock<char> owned(text);
            out = text;
            return true;
        }
        default: return false;
    }
}

}  // namespace

int ASN_Ext_KeyUsage(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    ASN_Value v;
    if (v.Decode("KeyUsage", value) != 0) return -1;
    std::vector<unsigned char> bits;
    int count = 0;
    if (ASN_ReadBits(v.get(), "", bits, count) != 0) return -1;
    std::string text;
    // Bit 0 is the top bit of the first octet. Octet 06 with count 7 has bits 5 and 6 set, giving
    // "keyCertSign,cRLSign". Testing count first keeps the index inside bits when the string is
    // short; bit 8 needs a second octet.
    for (int bit = 0; bit < 9; bit++)
        if (bit < count && (bits[size_t(bit / 8)] & (0x80 >> (bit % 8))))
            text += std::string(kKeyUsageNames[bit]) + ",";
    if (text.empty())
        text = kNoKeyUsage;
    else
        DropLastComma(text);
    ASN_SET(info->szKeyUsage, text.c_str());
    return 0;
}

int ASN_Ext_BasicConstraints(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    ASN_Value v;
    if (v.Decode("BasicConstraints", value) != 0) return -1;
    std::string cA;
    // An absent or unreadable cA counts as not a CA, the same as FALSE.
    bool isCA = ASN_ReadText(v.get(), "cA", cA) == 0 && cA == "TRUE";
    std::string text = isCA ? kSubjectCA : kSubjectEndEntity;
    std::vector<unsigned char> pathLen;
    if (ASN_ReadBytes(v.get(), "pathLenConstraint", pathLen) == 0 && !pathLen.empty()) {
        // More than four octets do not fit the 32-bit number. The return comes before ASN_SET, so
        // the field keeps its earlier content, and the walk goes on because this reader need not
        // succeed.
        if (pathLen.size() > 4) return -1;
        // Starting from -1 or 0 extends the sign of a short INTEGER. Octets 01 00 go from 0 to 1
        // to 256, and a single FF stays -1.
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
    ASN_Value v;
    if (v.Decode("CertificatePolicies", value) != 0) return -1;
    int policies = 0;
    if (ASN_Count(v.get(), "", policies) != 0) return -1;
    std::string oids, cps, notice;
    // Written after every step, so that a qualifier that fails leaves what came before.
    auto store = [&] {
        ASN_SET(info->szPolicyOID, oids.c_str());
        ASN_SET(info->szPolicyCPS, cps.c_str());
        ASN_SET(info->szPolicyNotice, notice.c_str());
    };
    for (int i = 0; i < policies; i++) {
        const std::string policy = ASN_Join("?", std::to_string(i + 1));
        if (i > 0) oids += ",", cps += ",", notice += ",";
        std::vector<unsigned char> id;
        std::string dotted;
        if (ASN_ReadBytes(v.get(), policy + ".policyIdentifier", id) != 0 || !OidText(id, dotted)) return -1;
        oids += dotted;
        store();
        int qualifiers = 0;
        if (ASN_Count(v.get(), policy + ".policyQualifiers", qualifiers) != 0) qualifiers = 0;
        for (int q = 1; q <= qualifiers; q++) {
            const std::string qualifier = policy + ".policyQualifiers.?" + std::to_string(q);
            std::vector<unsigned char> qid, qvalue;
            if (ASN_ReadBytes(v.get(), qualifier + ".policyQualifierId", qid) != 0 ||
                ASN_ReadBytes(v.get(), qualifier + ".qualifier", qvalue) != 0)
                return 0;
            std::string *field = nullptr, text;
            if (ASN_IsOid(qid, ASN_OID_QUALIFIER_CPS)) {
                ASN_Value uri;
                std::vector<unsigned char> bytes;
                if (uri.Decode("CPSuri", qvalue) != 0 || ASN_ReadBytes(uri.get(), "", bytes) != 0) return 0;
                text = Text(bytes);
                field = &cps;
            } else if (ASN_IsOid(qid, ASN_OID_QUALIFIER_NOTICE)) {
                ASN_Value un;
                if (un.Decode("UserNotice", qvalue) != 0) return 0;
                std::string choice;
                if (ASN_ReadText(un.get(), "explicitText", choice) == 0) DisplayText(un.get(), "explicitText", text);
                if (text.empty()) DisplayText(un.get(), "noticeRef.organization", text);
                if (text.empty()) continue;
                field = &notice;
            } else {
                continue;
            }
            if (i == 0)
                *field = text;
            else
                *field += text;
            store();
        }
    }
    store();
    return 0;
}

int ASN_Ext_ExtKeyUsage(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    ASN_Value v;
    if (v.Decode("ExtKeyUsageSyntax", value) != 0) return -1;
    int count = 0;
    if (ASN_Count(v.get(), "", count) != 0) return -1;
    std::string text;
    for (int i = 1; i <= count; i++) {
        std::vector<unsigned char> purpose;
        if (ASN_ReadBytes(v.get(), ASN_Join("?", std::to_string(i)), purpose) != 0) return -1;
        for (const auto &known : kPurposes)
            if (ASN_IsOid(purpose, known.oid)) text += std::string(known.name) + ",";
    }
    DropLastComma(text);
    ASN_SET(info->szExtKeyUsage, text.c_str());
    return 0;
}

int ASN_Ext_SubjectAltName(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    ASN_Value v;
    if (v.Decode("GeneralNames", value) != 0) return -1;
    int count = 0;
    if (ASN_Count(v.get(), "", count) != 0) return -1;
    std::string text;
    for (int i = 1; i <= count; i++) {
        std::vector<unsigned char> der;
        std::string item;
        if (ASN_ReadBytes(v.get(), ASN_Join("?", std::to_string(i)), der) != 0 || !GeneralNameText(der, item))
            return -1;
        text += item + ",";
    }
    DropLastComma(text);
    ASN_SET(info->szSubjectAltName, text.c_str());
    return 0;
}

int ASN_Ext_AuthorityKeyId(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    ASN_Value v;
    if (v.Decode("AuthorityKeyIdentifier", value) != 0) return -1;
    std::vector<unsigned char> bytes;
    // Both parts are optional and read independently; a missing one leaves its field as it was.
    if (ASN_ReadBytes(v.get(), "keyIdentifier", bytes) == 0)
        ASN_SetHexField(info->szAuthKeyId, sizeof info->szAuthKeyId, bytes.data(), bytes.size());
    if (ASN_ReadBytes(v.get(), "authorityCertSerialNumber", bytes) == 0)
        ASN_SerialToText(bytes.data(), bytes.size(), info->szAuthCertSerial, sizeof info->szAuthCertSerial);
    return 0;
}

int ASN_Ext_SubjectKeyId(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    ASN_Value v;
    std::vector<unsigned char> bytes;
    if (v.Decode("SubjectKeyIdentifier", value) != 0 || ASN_ReadBytes(v.get(), "", bytes) != 0) return -1;
    ASN_SetHexField(info->szSubjectKeyId, sizeof info->szSubjectKeyId, bytes.data(), bytes.size());
    return 0;
}

int ASN_Ext_CRLDistPoints(ASN_EXT_VALUE value, ASN_CERT_INFO *info) {
    ASN_Value v;
    if (v.Decode("CRLDistPointsSyntax", value) != 0) return -1;
    int points = 0;
    if (ASN_Count(v.get(), "", points) != 0) return -1;
    std::string text;
    for (int i = 1; i <= points; i++) {
        const std::string point = ASN_Join("?", std::to_string(i)) + ".distributionPoint";
        std::string choice;
        if (ASN_ReadText(v.get(), point, choice) != 0 || choice != "fullName") continue;
        for (int k = 1; k <= 2; k++) {
            std::vector<unsigned char> der;
            ASN_TLV tlv;
            if (ASN_ReadBytes(v.get(), point + ".fullName.?" + std::to_string(k), der) != 0) break;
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
    ASN_Value v;
    if (v.Decode("AuthorityInfoAccessSyntax", value) != 0) return -1;
    int count = 0;
    if (ASN_Count(v.get(), "", count) != 0 || count == 0) return -1;
    std::vector<unsigned char> method, location;
    std::string methodText, locationText;
    // Only the first access description is used. Either half may stay empty, and the bar is
    // written only when both have text.
    if (ASN_ReadBytes(v.get(), "?1.accessMethod", method) == 0) OidText(method, methodText);
    ASN_TLV tlv;
    if (ASN_ReadBytes(v.get(), "?1.accessLocation", location) == 0 && ASN_ReadTlv(location, tlv) && tlv.tag == 0x86)
        locationText = Text(tlv.content);
    std::string text;
    if (!methodText.empty() && !locationText.empty())
        text = methodText + "|" + locationText;
    else if (!methodText.empty())
        text = methodText;
    else
        text = locationText;
    ASN_SET(info->szAuthInfoAccess, text.c_str());
    return 0;
}

// Readers write straight into info, so after -1 it may already hold the fields of extensions that
// came earlier in the certificate.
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
            if (ASN_IsOid(id, r.oid)) {
                reader = &r;
                break;
            }
        if (reader == nullptr) {
            // The critical flag is consulted only for an OID without a row in kReaders. A
            // non-critical one is ignored.
            if (ASN_ReadText(cert, ext + ".critical", critical) == 0 && critical == "TRUE") return -1;
            continue;
        }
        if (reader->read == nullptr) continue;
        // A failure counts only for rows with mustSucceed; otherwise the walk moves on to the next
        // extension.
        if (reader->read(octets, info) != 0 && reader->mustSucceed) return -1;
    }
    return 0;
}
