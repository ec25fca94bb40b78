// A DER certificate decoded into the fixed-width record.
#include "cert/cert_info.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cert/asn_codec.h"
#include "cert/diagnostic.h"
#include "cert/dn.h"
#include "cert/extensions.h"
#include "cert/fields.h"
#include "cert/oid.h"
#include "cert/validity.h"
#include "platform/exception_barrier.h"
#include "platform/px_block.h"

namespace {

struct Algorithm {
    ASN_OID oid;
    const char *text;
};

// An algorithm without a row here, ecdsa-with-SHA256 for one, is reported as kUnknownAlg and does
// not fail the certificate.
const Algorithm kSignAlgs[] = {
    {ASN_OID_MD2_RSA, "md2WithRSAEncryption"},       {ASN_OID_MD5_RSA, "md5WithRSAEncryption"},
    {ASN_OID_SHA1_RSA, "sha1WithRSAEncryption"},     {ASN_OID_KCDSA_HAS160, "kcdsaWithHAS160"},
    {ASN_OID_SHA256_RSA, "sha256WithRSAEncryption"},
};
const Algorithm kKeyAlgs[] = {
    {ASN_OID_RSA, "rsaEncryption"},
    {ASN_OID_KCDSA, "kcdsa"},
};
// "알수 없는 서명알고리즘"
const char kUnknownAlg[] = "\xbe\xcb\xbc\xf6 \xbe\xf8\xb4\xc2 \xbc\xad\xb8\xed\xbe\xcb\xb0\xed\xb8\xae\xc1\xf2";

const char kModule[] = "PX2Asn_Cert";
const char kFunction[] = "ASN_Cert_GetCertInfo()";
const char kCertDecodeFail[] = "fail to cert decode";
// The number repeats ASN_CERT_MAX_LENGTH and has to change with it.
const char kCertTooLarge[] = "certificate larger than 65536 octets";

// The table is taken by reference to an array, so its length N comes from the type and a new row
// is searched without further change. A field that cannot be read gives the same text as an
// unlisted algorithm.
template <size_t N>
const char *AlgorithmName(asn1_node cert, const std::string &path, const Algorithm (&table)[N]) {
    std::vector<unsigned char> der;
    ASN_OID got;
    if (ASN_ReadBytes(cert, path, der) == 0 && ASN_ReadOid(der, got)) {
        for (const auto &alg : table)
            if (ASN_OidEqual(&got, &alg.oid)) return alg.text;
    }
    return kUnknownAlg;
}

// Validity times are a CHOICE: reading the node itself gives the name of the alternative present,
// and that name is the last part of the path to the time text. A year of -1 tells the caller that
// no time was read.
void ReadTime(asn1_node cert, const std::string &path, ASN_TIME &time) {
    std::string choice, text;
    time = ASN_TIME{};
    time.year = -1;
    if (ASN_ReadText(cert, path, choice) != 0 || ASN_ReadText(cert, path + "." + choice, text) != 0) return;
    if (ASN_ParseTime(text.c_str(), choice == "generalTime", &time) != 0) time.year = -1;
}

// Names whose text cannot be made fail the certificate.
bool NameField(asn1_node cert, const char *path, char *field, size_t width) {
    // The text arrives in a PX_calloc block of its own; owned releases it once it has been copied
    // into the field.
    char *text = nullptr;
    if (ASN_Name_ToText(cert, path, &text) != 0) return false;
    HSM_PxBlock<char> owned(text);
    ASN_SetField(field, width, text);
    return true;
}

}  // namespace

// Needs an open codec session, or the decode fails. The record is built in rec, so a failure
// halfway leaves the caller's data alone. Size, decoding, names and extensions can fail the
// certificate; an unreadable version, algorithm, serial, time, key or signature only leaves its
// default. ASN_CERT_ERR_INPUT comes without a diagnostic line.
int ASN_Cert_GetCertInfo(char *msg, const unsigned char *der, int length, ASN_CERT_INFO *info) {
    ASN_CERT_INFO rec;
    // Fields that are skipped below stay empty texts because of this.
    std::memset(&rec, 0, sizeof rec);
    // 0x30 is the tag of a SEQUENCE, the outermost element of a certificate.
    if (der == nullptr || length <= 0 || der[0] != 0x30 || info == nullptr) return ASN_CERT_ERR_INPUT;
    if (length > ASN_CERT_MAX_LENGTH) {
        ASN_AppendError(msg, kModule, __FILE__, __LINE__, kFunction, "Certificate_PDU", kCertTooLarge,
                        ASN_CERT_ERR_DECODE);
        return ASN_CERT_ERR_DECODE;
    }

    ASN_Value decoded;
    if (decoded.Decode("Certificate", {der, size_t(length)}) != 0) {
        ASN_AppendError(msg, kModule, __FILE__, __LINE__, kFunction, "Certificate_PDU", ASN_LastError(),
                        ASN_CERT_ERR_DECODE);
        return ASN_CERT_ERR_DECODE;
    }
    // Borrowed from decoded, which deletes the tree when the function returns; it must not be
    // freed here.
    asn1_node cert = decoded.get();

    std::vector<unsigned char> bytes;
    int32_t version = 0;
    if (ASN_ReadBytes(cert, "tbsCertificate.version", bytes) == 0 && !bytes.empty()) {
        // Starts from all ones when the INTEGER is negative, to extend its sign: 02 gives 2, FF
        // gives -1. Of more than four octets the low 32 bits remain.
        uint32_t v = (bytes[0] & 0x80) ? 0xFFFFFFFFu : 0;
        for (unsigned char b : bytes) v = v << 8 | b;
        version = int32_t(v);
    }
    // Versions are encoded from zero, so 2 prints "Version 3". The addition is unsigned because
    // the largest int32_t plus one would overflow as a signed number.
    std::snprintf(rec.szVersion, sizeof rec.szVersion, "Version %d", int(uint32_t(version) + 1));

    ASN_SET(rec.szSignAlg, AlgorithmName(cert, "tbsCertificate.signature.algorithm", kSignAlgs));

    if (ASN_ReadBytes(cert, "tbsCertificate.serialNumber", bytes) == 0)
        ASN_SerialToText(bytes.data(), bytes.size(), rec.szSerial, sizeof rec.szSerial);

    if (!NameField(cert, "tbsCertificate.issuer", rec.szIssuerDN, sizeof rec.szIssuerDN)) {
        ASN_AppendError(msg, kModule, __FILE__, __LINE__, kFunction, "Issuer DN", kCertDecodeFail, ASN_CERT_ERR_DECODE);
        return ASN_CERT_ERR_DECODE;
    }
    if (!NameField(cert, "tbsCertificate.subject", rec.szSubjectDN, sizeof rec.szSubjectDN)) {
        ASN_AppendError(msg, kModule, __FILE__, __LINE__, kFunction, "Subject DN", kCertDecodeFail,
                        ASN_CERT_ERR_DECODE);
        return ASN_CERT_ERR_DECODE;
    }

    ASN_TIME notBefore, notAfter;
    ReadTime(cert, "tbsCertificate.validity.notBefore", notBefore);
    ReadTime(cert, "tbsCertificate.validity.notAfter", notAfter);
    // A time that did not read is passed as a null pointer, not as a record with year -1.
    ASN_FormatValidity(notBefore.year < 0 ? nullptr : &notBefore, notAfter.year < 0 ? nullptr : &notAfter,
                       rec.szNotBefore, rec.szNotAfter);

    int bits = 0;
    if (ASN_ReadBits(cert, "tbsCertificate.subjectPublicKeyInfo.subjectPublicKey", bytes, bits) == 0) {
        ASN_SetHexField(rec.szPublicKey, sizeof rec.szPublicKey, bytes.data(), size_t(bits / 8));
        // This is the length of the whole BIT STRING, not the key size: a usual 2048-bit RSA key
        // with its encoding takes 270 octets, so 2160 is stored.
        rec.nPublicKeyBits = bits;
    }
    ASN_SET(rec.szPubKeyAlg, AlgorithmName(cert, "tbsCertificate.subjectPublicKeyInfo.algorithm.algorithm", kKeyAlgs));

    // The signature value at the outer level, unlike tbsCertificate.signature above, which names
    // the algorithm.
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

int ASN_GetCertInfo(ASN_CERT_INFO *info, const PX_BIN *cert) {
    if (info == nullptr || cert == nullptr) return -1;
    const ASN_SessionScope session;
    if (session.result() != 0) return static_cast<int>(CSP_ERR_NO_WORK_BUFFER);
    return ASN_Cert_GetCertInfo(reinterpret_cast<char *>(session.work()), cert->data, cert->length, info);
}

int PXAPI_CSP_GetCertInfo(ASN_CERT_INFO *info, const PX_BIN *cert) {
    return PLT_ExceptionBarrier("PXAPI_CSP_GetCertInfo", -1, [&] { return ASN_GetCertInfo(info, cert); });
}
