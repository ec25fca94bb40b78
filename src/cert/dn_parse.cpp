// A name text to a DER Name. Only cn, ou, o and c are understood; the RDNs
// come out in the reverse order of the text's components.
#include <cstring>
#include <string>

#include "cert/asn_codec.h"
#include "cert/dn.h"
#include "cert/oid.h"
#include "cert/state.h"
#include "charset/charset.h"
#include "der/der.h"
#include "platform/exception_barrier.h"
#include "platform/px_block.h"
#include "platform/trace.h"

namespace {

enum Kind { kNone, kCommonName, kOrgUnit, kOrg, kCountry };
enum Tag { kUtf8String = 0x0C, kPrintableString = 0x13, kSequence = 0x30, kSet = 0x31, kObjectId = 0x06 };

// The attribute type of each kind.
const ASN_OID *const kTypes[] = {nullptr, &ASN_OID_COMMON_NAME, &ASN_OID_ORG_UNIT, &ASN_OID_ORGANIZATION,
                                 &ASN_OID_COUNTRY};

// Every block of a Name under construction is tracked and released at once.
void *Track(size_t size) {
    if (g_dnAllocCount >= ASN_DN_TRACK_MAX) return nullptr;
    void *block = PX_calloc(size, 1);
    if (block != nullptr) g_dnAllocs[g_dnAllocCount++] = block;
    return block;
}

// Appends to out (size bytes), never past its end.
void Append(char *out, size_t size, const char *text) {
    size_t used = std::strlen(out);
    std::strncat(out, text, size - 1 - used);
}

Kind KindOf(const char *label) {
    if (label[0] == 'c') return label[1] == 'n' ? kCommonName : kCountry;
    if (label[0] == 'o') return label[1] == 'u' ? kOrgUnit : kOrg;
    return kNone;
}

// Encodes one value as its X.520 type: the utf8String alternative of the
// CHOICE, or the country's PrintableString, which is the string element
// itself. 0 with the DER in der (room octets), or -1.
int EncodeValue(Kind kind, const std::string &value, unsigned char *der, uint32_t room, int *length) {
    const int tag = kind == kCountry ? kPrintableString : kUtf8String;
    int n = DER_EncodeTLV(der, room, reinterpret_cast<const unsigned char *>(value.data()), uint32_t(value.size()),
                          tag);
    if (n == 0) return -1;
    *length = n;
    return 0;
}

}  // namespace

void ASN_FreeTracked(void) {
    for (int i = 0; i < g_dnAllocCount; i++) PX_free(g_dnAllocs[i]);
    std::memset(g_dnAllocs, 0, sizeof g_dnAllocs);
    g_dnAllocCount = 0;
}

// Well-formed UTF-8 as RFC 3629 has it: no overlong forms, no surrogates,
// nothing above U+10FFFF. The wider test took EUC-KR syllables such as C0 A1
// (an overlong '!') for UTF-8 and stored them unconverted.
int ASN_IsUTF8(const unsigned char *bytes, int count) {
    for (int i = 0; i < count;) {
        const unsigned char b = bytes[i];
        int more;
        unsigned char low = 0x80, high = 0xBF;  // the octet after the lead
        if (b < 0x80)
            more = 0;
        else if (b >= 0xC2 && b <= 0xDF)
            more = 1;
        else if (b == 0xE0)
            more = 2, low = 0xA0;
        else if (b == 0xED)
            more = 2, high = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF)
            more = 2;
        else if (b == 0xF0)
            more = 3, low = 0x90;
        else if (b >= 0xF1 && b <= 0xF3)
            more = 3;
        else if (b == 0xF4)
            more = 3, high = 0x8F;
        else
            return 0;
        if (more > count - i - 1) return 0;
        if (more > 0 && (bytes[i + 1] < low || bytes[i + 1] > high)) return 0;
        for (int k = 2; k <= more; k++)
            if ((bytes[i + k] & 0xC0) != 0x80) return 0;
        i += more + 1;
    }
    return 1;
}

int ASN_IsPrintable(const char *text) {
    for (const char *p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  std::strchr(" '()+,-./:=?", c) != nullptr;
        if (!ok) return 0;
    }
    return 1;
}

int ASN_ReverseComponents(char *input, char *reversed, size_t size) {
    for (;;) {
        char *comma = std::strrchr(input, ',');
        if (comma == nullptr) break;
        const char *part = comma + 1;
        while (*part == ',' || *part == ' ') part++;
        Append(reversed, size, part);
        Append(reversed, size, ",");
        *comma = '\0';
    }
    Append(reversed, size, input);
    return 0;
}

int ASN_Name_FromText(ASN_NAME *name, const char *text) {
    if (name == nullptr || text == nullptr) return -1;
    if (std::strlen(text) > ASN_DN_INPUT_MAX) return -1;
    char input[500] = {0}, reversed[255] = {0};
    std::strcpy(input, text);
    ASN_ReverseComponents(input, reversed, sizeof reversed);

    // Nothing of a failed name stays behind, neither blocks nor pointers to them.
    auto Fail = [name](int rc) {
        name->choice = 0;
        name->rdnSequence = nullptr;
        ASN_FreeTracked();
        return rc;
    };
    auto *head = static_cast<ASN_RDN *>(Track(sizeof(ASN_RDN)));
    if (head == nullptr) return Fail(-1);
    name->choice = ASN_NAME_RDN_SEQUENCE;
    name->rdnSequence = head;
    ASN_RDN *last = head;
    int built = 0;

    char *save = nullptr;
    for (char *comp = strtok_r(reversed, ",", &save); comp; comp = strtok_r(nullptr, ",", &save)) {
        while (*comp == ' ' || *comp == '\t' || *comp == '\\') comp++;
        if (*comp == '\0' || *comp == '=') continue;
        size_t labelLen = std::strcspn(comp, " \t=");
        const char *value = comp + labelLen;
        value += std::strspn(value, " \t=");

        Kind kind = KindOf(comp);
        if (kind == kNone) {
            HSM_Trace("pLine : %s\n", comp);
            continue;
        }
        if (built == ASN_DN_ATTR_MAX) return Fail(-1);

        std::string v;
        if (kind == kCountry) {
            v.assign(value, std::min<size_t>(2, std::strlen(value)));
        } else {
            if (ASN_IsUTF8(reinterpret_cast<const unsigned char *>(value), int(std::strlen(value)))) {
                v = value;
            } else {
                PX_BIN utf8{0, nullptr};
                if (CS_ToUTF8(&utf8, value, CS_EUCKR) == 0 && utf8.data != nullptr)
                    v.assign(reinterpret_cast<const char *>(utf8.data), size_t(utf8.length));
                PXAPI_BIN_Reset(&utf8);
            }
            if (v.size() > ASN_DN_VALUE_MAX) return Fail(-1);
        }
        const ASN_OID &type = *kTypes[kind];

        auto *rdn = static_cast<ASN_RDN *>(Track(sizeof(ASN_RDN)));
        if (rdn == nullptr) return Fail(-4);
        auto *attr = static_cast<ASN_ATTRIBUTE *>(Track(sizeof(ASN_ATTRIBUTE)));
        if (attr == nullptr) return Fail(-5);
        attr->oid = static_cast<unsigned char *>(Track(size_t(type.length)));
        if (attr->oid == nullptr) return Fail(-5);
        std::memcpy(attr->oid, type.value, size_t(type.length));
        attr->oidLength = type.length;

        unsigned char der[2 + ASN_DN_VALUE_MAX];
        int derLength = 0;
        int rc = EncodeValue(kind, v, der, sizeof der, &derLength);
        if (rc != 0) {
            switch (kind) {
                case kCommonName: HSM_Trace("X520CommonName_PDU ossEncode fail(%d)\n", ASN_ERR_VALUE_ENCODE); break;
                case kOrgUnit: HSM_Trace("X502OrganizationUnitName_PDU ossEncode fail\n"); break;
                case kOrg: HSM_Trace("X520OrganizationName_PDU ossEncode fail(%d)\n", rc); break;
                default: HSM_Trace("X520countryName_PDU ossEncode fail(%d)\n", rc); break;
            }
            return Fail(ASN_ERR_VALUE_ENCODE);
        }
        attr->value = static_cast<unsigned char *>(Track(size_t(derLength)));
        if (attr->value == nullptr) return Fail(-6);
        std::memcpy(attr->value, der, size_t(derLength));
        attr->valueLength = derLength;

        if (built == 0) {
            head->attribute = attr;
        } else {
            rdn->attribute = attr;
            last->next = rdn;
            last = rdn;
        }
        built++;
    }
    return built > 0 ? 0 : Fail(-1);
}

// The Name is written with the DER writer: a SEQUENCE of single-attribute
// SETs, each a SEQUENCE of the type and the value as it was encoded.
int ASN_Name_Encode(const ASN_NAME *name, unsigned char *area, int *length) {
    *length = 0;
    if (name == nullptr || name->choice != ASN_NAME_RDN_SEQUENCE) return ASN1_GENERIC_ERROR;
    PX_BIN out = {ASN_DN_DER_MAX, area};
    DER_CTX ctx;
    if (DER_InitWriter(&ctx, &out) != 0) return ASN1_MEM_ALLOC_ERROR;
    int rc = DER_OpenConstructed(&ctx, kSequence) == 0 ? ASN1_SUCCESS : ASN1_MEM_ERROR;
    for (const ASN_RDN *rdn = name->rdnSequence; rc == 0 && rdn && rdn->attribute; rdn = rdn->next) {
        const ASN_ATTRIBUTE *attr = rdn->attribute;
        // The value goes in as it is: check that it is one DER element.
        ASN_TLV tlv;
        if (attr->oidLength <= 0 || attr->oidLength > 127 || attr->valueLength <= 0 ||
            !ASN_ReadTlv({attr->value, size_t(attr->valueLength)}, tlv) || tlv.size != size_t(attr->valueLength)) {
            rc = ASN1_VALUE_NOT_VALID;
            break;
        }
        // Larger than the whole Name may be.
        if (attr->valueLength > ASN_DN_DER_MAX) {
            rc = ASN1_MEM_ERROR;
            break;
        }
        unsigned char typeAndValue[2 + 127 + ASN_DN_DER_MAX] = {kObjectId, static_cast<unsigned char>(attr->oidLength)};
        std::memcpy(typeAndValue + 2, attr->oid, size_t(attr->oidLength));
        std::memcpy(typeAndValue + 2 + attr->oidLength, attr->value, size_t(attr->valueLength));
        DER_ITEM item;
        DER_SetItem(&item, typeAndValue, uint32_t(2 + attr->oidLength + attr->valueLength));
        if (DER_OpenConstructed(&ctx, kSet) != 0 || DER_PutItem(&ctx, &item, kSequence) != 0 ||
            DER_CloseConstructed(&ctx, nullptr) != 0)
            rc = ASN1_MEM_ERROR;  // beyond the area
    }
    if (rc == 0 && DER_CloseConstructed(&ctx, nullptr) != 0) rc = ASN1_MEM_ERROR;
    DER_FreeWriter(&ctx);
    if (rc == 0) *length = out.length;
    return rc;
}

int ASN_DnToDer(PX_BIN *out, const char *text) {
    if (out == nullptr) return -1;
    PXAPI_BIN_Reset(out);  // the record receives a new value, or stays empty
    if (text == nullptr) return -1;
    HSM_PxBlock<ASN_NAME> name(static_cast<ASN_NAME *>(PX_calloc(1, sizeof(ASN_NAME))));
    if (name == nullptr) return -1;
    // The name's blocks go back however the conversion ends.
    struct Tracked {
        ~Tracked() { ASN_FreeTracked(); }
    } const tracked;
    unsigned char area[ASN_DN_DER_MAX] = {0};
    const ASN_SessionScope session;
    int rc = session.result();
    if (rc == 0) rc = ASN_Name_FromText(name.get(), text);
    if (rc == 0) {
        int length = 0;
        // A Name that does not encode (it needs more than 512 octets) is refused,
        // never an empty subject.
        if (ASN_Name_Encode(name.get(), area, &length) != 0 || length <= 0)
            rc = -1;
        else if (PXAPI_BIN_Set(out, area, length) != 0)
            rc = -1;
    }
    if (rc != 0) PXAPI_BIN_Reset(out);
    return rc;
}

int PXAPI_CSP_DnToDer(PX_BIN *out, const char *text) {
    return PLT_ExceptionBarrier("PXAPI_CSP_DnToDer", -1, [&] { return ASN_DnToDer(out, text); });
}
