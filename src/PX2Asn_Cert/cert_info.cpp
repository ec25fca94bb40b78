// A DER certificate decoded into the fixed-width record.
#include "PX2Asn_Cert/cert_info.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cert/asn_codec.h"
#include "cert/dn.h"
#include "cert/extensions.h"

namespace {

// length says how many of the nine octets count: the KCDSA identifiers use eight, and their ninth
// is zero filler that must not be compared.
struct Algorithm {
    unsigned char oid[9];
    int length;
    const char *text;
};

const Algorithm kSignAlgs[] = {
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02}, 9, "md2WithRSAEncryption"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04}, 9, "md5WithRSAEncryption"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05}, 9, "sha1WithRSAEncryption"},
    {{0x2A, 0x83, 0x1A, 0x8C, 0x9A, 0x44, 0x01, 0x08}, 8, "kcdsaWithHAS160"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}, 9, "sha256WithRSAEncryption"},
};
const Algorithm kKeyAlgs[] = {
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, 9, "rsaEncryption"},
    {{0x2A, 0x83, 0x1A, 0x8C, 0x9A, 0x44, 0x01, 0x01}, 8, "kcdsa"},
};
// "알수 없는 서명알고리즘"
const char kUnknownAlg[] = "\xbe\xcb\xbc\xf6 \xbe\xf8\xb4\xc2 \xbc\xad\xb8\xed\xbe\xcb\xb0\xed\xb8\xae\xc1\xf2";

const char kModule[] = "PX2Asn_Cert";
const char kFunction[] = "ASN_Cert_GetCertInfo()";
const char kCertDecodeFail[] = "fail to cert decode";
const char kCertTooLarge[] = "certificate larger than 65536 octets";

// Reads the DER at path, requires an OBJECT IDENTIFIER (tag 0x06) and compares its content octets
// with the table. A field that is missing, malformed or not listed gives the unknown text, so the
// result is never null.
template <size_t N>
const char *AlgorithmName(asn1_node cert, const std::string &path, const Algorithm (&table)[N]) {
    std::vector<unsigned char> der;
    ASN_TLV tlv;
    if (ASN_ReadBytes(cert, path, der) == 0 && ASN_ReadTlv(der, tlv) && tlv.tag == 0x06) {
        ASN_OID got{int(tlv.content.size()), tlv.content.data()};
        for (const auto &alg : table) {
            ASN_OID known{alg.length, alg.oid};
            if (ASN_OidEqual(&got, &known)) return alg.text;
        }
    }
    return kUnknownAlg;
}

// A CHOICE node reads as the name of its chosen alternative, which is then appended to the path to
// reach the text. Year -1 marks a time that could not be read.
void ReadTime(asn1_node cert, const std::string &path, ASN_TIME &time) {
    std::string choice, text;
    time = ASN_TIME{};
    time.year = -1;
    if (ASN_ReadText(cert, path, choice) != 0 || ASN_ReadText(cert, path + "." + choice, text) != 0) return;
    // The year is reset after a failed parse, since the caller tests only that field.
    if (ASN_ParseTime(text.c_str(), choice == "generalTime", &time) != 0) time.year = -1;
}

// Names whose text cannot be made fail the certificate.
bool NameField(asn1_node cert, const char *path, char *field, size_t width) {
    char *text = nullptr;
    if (ASN_Name_ToText(cert, path, &text) != 0) return false;
    ASN_SetField(field, width, text);
    PX_free(text);
    return true;
}

}  // namespace

// Fills a local record and copies it out at the very end, so each early return leaves *info
// untouched. A serial number, key or signature that cannot be read leaves its field empty, while a
// name or the extensions fail the whole certificate.
int ASN_Cert_GetCertInfo(char *msg, const unsigned char *der, int length, ASN_CERT_INFO *info) {
    ASN_CERT_INFO rec;
    std::memset(&rec, 0, sizeof rec);
    // 0x30 is the SEQUENCE tag that a DER certificate starts with; these input errors write no
    // diagnostic.
    if (der == nullptr || length <= 0 || der[0] != 0x30 || info == nullptr) return ASN_CERT_ERR_INPUT;
    if (length > ASN_CERT_MAX_LENGTH) {
        ASN_AppendError(msg, kModule, __FILE__, __LINE__, kFunction, "Certificate_PDU", kCertTooLarge,
                        ASN_CERT_ERR_DECODE);
        return ASN_CERT_ERR_DECODE;
    }

    asn1_node cert = nullptr;
    if (ASN_Decode("Certificate", der, length, &cert) != 0) {
        ASN_AppendError(msg, kModule, __FILE__, __LINE__, kFunction, "Certificate_PDU", ASN_LastError(),
                        ASN_CERT_ERR_DECODE);
        return ASN_CERT_ERR_DECODE;
    }
    // Frees the decoded tree on each return below, the failure paths included.
    struct Guard {
        asn1_node &node;
        ~Guard() { ASN_FreeValue(&node); }
    } guard{cert};

    std::vector<unsigned char> bytes;
    int32_t version = 0;
    if (ASN_ReadBytes(cert, "tbsCertificate.version", bytes) == 0 && !bytes.empty()) {
        // Sign-extends the INTEGER: a leading octet with its top bit set starts from all ones, so
        // FF gives -1, while 02 gives 2, shown as "Version 3". An unread version stays 0 and shows
        // as "Version 1".
        uint32_t v = (bytes[0] & 0x80) ? 0xFFFFFFFFu : 0;
        for (unsigned char b : bytes) v = v << 8 | b;
        version = int32_t(v);
    }
    // The addition is unsigned because adding 1 to the largest int32_t would overflow.
    std::snprintf(rec.szVersion, sizeof rec.szVersion, "Version %d", int(uint32_t(version) + 1));

    ASN_SET(rec.szSignAlg, AlgorithmName(cert, "tbsCertificate.signature.algorithm", kSignAlgs));

    if (ASN_ReadBytes(cert, "tbsCertificate.serialNumber", bytes) == 0)
        ASN_SerialToText(bytes.data(), bytes.size(), rec.szSerial, sizeof rec.szSerial);

    if (!NameField(cert, "tbsCertificate.issuer", rec.szIssuerDN, sizeof rec.szIssuerDN)) {
        ASN_AppendError(msg, kModule, __FILE__, __LINE__, kFunction, "Issuer DN", kCertDecodeFail, ASN_CERT_ERR_DECODE);
        return ASN_CERT_ERR_DECODE;
    }
    if (!NameField(cert, "tbsCertificate.subject", rec.szSubjectDN, sizeof rec.szSubjectDN)) {
        ASN_AppendError(msg, kModule, __FILE__, __LINE__, kFunction, "Subject DN", kCertDecodeFail, ASN_CERT_ERR_DECODE);
        return ASN_CERT_ERR_DECODE;
    }

    ASN_TIME notBefore, notAfter;
    ReadTime(cert, "tbsCertificate.validity.notBefore", notBefore);
    ReadTime(cert, "tbsCertificate.validity.notAfter", notAfter);
    // A null argument stands for a time ReadTime could not read.
    ASN_FormatValidity(notBefore.year < 0 ? nullptr : &notBefore, notAfter.year < 0 ? nullptr : &notAfter,
                       rec.szNotBefore, rec.szNotAfter);

    int bits = 0;
    if (ASN_ReadBits(cert, "tbsCertificate.subjectPublicKeyInfo.subjectPublicKey", bytes, bits) == 0) {
        ASN_SetHexField(rec.szPublicKey, sizeof rec.szPublicKey, bytes.data(), size_t(bits / 8));
        // Counts the bits of the whole BIT STRING, not of the modulus: an RSA 2048-bit key with
        // exponent 65537 is encoded in 270 octets and gives 2160.
        rec.nPublicKeyBits = bits;
    }
    ASN_SET(rec.szPubKeyAlg, AlgorithmName(cert, "tbsCertificate.subjectPublicKeyInfo.algorithm.algorithm", kKeyAlgs));

    // The 513-byte field holds 256 octets in hex, exactly an RSA 2048-bit signature; a longer one
    // is cut.
    if (ASN_ReadBits(cert, "signature", bytes, bits) == 0)
        ASN_SetHexField(rec.szSignature, sizeof rec.szSignature, bytes.data(), size_t(bits / 8));

    if (ASN_Cert_GetExtensions(cert, &rec) != 0) {
        ASN_AppendError(msg, kModule, __FILE__, __LINE__, kFunction, "Extract Extension", kCertDecodeFail,
                        ASN_CERT_ERR_DECODE);
        return ASN_CERT_ERR_DECODE;
    }
    std::memcpy(info, &rec, sizeof rec);
    return 0;
}

int PXAPI_CSP_GetCertInfo(ASN_CERT_INFO *info, const PX_BIN *cert) {
    if (info == nullptr || cert == nullptr) return -1;
    unsigned char *work = nullptr;
    // The session's work buffer serves as msg, so the session must stay open until the decoder
    // returns.
    if (ASN_Session_Begin(&work) != 0) return CSP_ERR_NO_WORK_BUFFER;
    int rc = ASN_Cert_GetCertInfo(reinterpret_cast<char *>(work), cert->data, cert->length, info);
    ASN_Session_End(&work);
    return rc;
}
