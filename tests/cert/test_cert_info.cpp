// The certificate record from certificates made with libcrypto and a few
// hand-made encodings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cert/asn_codec.h"
#include "cert/cert_info.h"
#include "cert/diagnostic.h"
#include "cert_builder.h"
#include "support/cert_state.h"
#include "support/portable.h"

using namespace certtest;
using support::ToHex;

namespace {

struct Result {
    int rc;
    ASN_CERT_INFO info;
};

// The record starts zeroed, so a text field the library leaves alone reads as an empty string.
// Decode opens no session itself; the public call has to manage its own.
Result Decode(const Bytes &der) {
    Result r{};
    PX_BIN bin{int(der.size()), const_cast<unsigned char *>(der.data())};
    r.rc = PXAPI_CSP_GetCertInfo(&r.info, &bin);
    return r;
}

void Seoul() { portable::UseSeoulTime(); }

}  // namespace

// The names come out last RDN first, with lower-case types except C. The issuer equals the subject
// because spec.issuer is empty and MakeCert then uses the subject for both.
TEST(CertInfo, Sha256RsaCertificate) {
    CertSpec spec;
    spec.subject = {{"C", "KR"}, {"O", "Org"}, {"OU", "Unit"}, {"CN", "Kim"}};
    Bytes der = MakeCert(spec);
    Result r = Decode(der);
    ASSERT_EQ(r.rc, 0);
    EXPECT_STREQ(r.info.szVersion, "Version 3");
    EXPECT_STREQ(r.info.szSerial, "1");
    EXPECT_STREQ(r.info.szSignAlg, "sha256WithRSAEncryption");
    EXPECT_STREQ(r.info.szPubKeyAlg, "rsaEncryption");
    EXPECT_STREQ(r.info.szSubjectDN, "cn=Kim,ou=Unit,o=Org,c=KR");
    EXPECT_STREQ(r.info.szIssuerDN, "cn=Kim,ou=Unit,o=Org,c=KR");
    // This counts the bits of the whole encoded RSAPublicKey, not of the modulus. A 2048-bit key
    // takes 4 header octets and 266 of content, 270 in all: 270 * 8 = 2160 bits, or 540 hex
    // digits.
    EXPECT_EQ(r.info.nPublicKeyBits, 2160);
    EXPECT_EQ(std::strncmp(r.info.szPublicKey, "3082010a02820101", 16), 0);
    EXPECT_EQ(std::strlen(r.info.szPublicKey), 540u);
    EXPECT_EQ(std::strlen(r.info.szSignature), 512u);
    // The signature is the last 256 octets of the certificate.
    EXPECT_EQ(std::string(r.info.szSignature), ToHex(der.data() + der.size() - 256, 256));
}

TEST(CertInfo, VersionOneWithoutVersionField) {
    CertSpec spec;
    // Version 1 is the DEFAULT, so DER leaves the field out and the reader has to supply it.
    spec.version = 0;
    Result r = Decode(MakeCert(spec));
    ASSERT_EQ(r.rc, 0);
    EXPECT_STREQ(r.info.szVersion, "Version 1");
}

TEST(CertInfo, Serials) {
    // A serial is shown in decimal while its content fits in four octets, sign included. The
    // 16-octet one gives an empty text, yet the call still succeeds.
    const struct {
        const char *serial, *text;
    } cases[] = {
        {"01", "1"},
        {"7FFFFFFF", "2147483647"},
        {"-7FFFFFFF", "-2147483647"},  // content 80 00 00 01
        {"7F0102030405060708090A0B0C0D0E0F", ""},
        {"80", "128"},  // content 00 80: the sign octet is a fifth octet only above 4
    };
    for (const auto &c : cases) {
        CertSpec spec;
        spec.serial = c.serial;
        Result r = Decode(MakeCert(spec));
        ASSERT_EQ(r.rc, 0) << c.serial;
        EXPECT_STREQ(r.info.szSerial, c.text) << c.serial;
    }
}

// Seconds are not taken from the certificate: the start always shows :00 and the end :59. So
// 00:00:30Z becomes 09:00:00, and 15:00:00Z on 31 December becomes 00:00:59 on 1 January, nine
// hours on. For two-digit years the expected turn lies between 50, read as 2050, and 51, read as
// 1951.
TEST(CertInfo, ValidityInSeoul) {
    Seoul();
    const struct {
        const char *notBefore, *notAfter, *before, *after;
    } cases[] = {
        {"250101000000Z", "250101145959Z", "2025-01-01 09:00:00", "2025-01-01 23:59:59"},
        {"250101000030Z", "251231150000Z", "2025-01-01 09:00:00", "2026-01-01 00:00:59"},
        {"500101000000Z", "510101000000Z", "2050-01-01 09:00:00", "1951-01-01 09:00:59"},
#ifdef _WIN32
        // The Windows C library knows a zone's rule of today only: no summer time in 1987.
        {"19870510170000Z", "20610101000000Z", "1987-05-11 02:00:00", "2061-01-01 09:00:59"},
#else
        {"19870510170000Z", "20610101000000Z", "1987-05-11 03:00:00",
         "2061-01-01 09:00:59"},  // UTC+10 in the summer of 1987
#endif
    };
    for (const auto &c : cases) {
        CertSpec spec;
        spec.notBefore = c.notBefore;
        spec.notAfter = c.notAfter;
        Result r = Decode(MakeCert(spec));
        ASSERT_EQ(r.rc, 0) << c.notBefore;
        EXPECT_STREQ(r.info.szNotBefore, c.before) << c.notBefore;
        EXPECT_STREQ(r.info.szNotAfter, c.after) << c.notAfter;
    }
}

// Bytes that cannot be a certificate (wrong first tag, no length, no data) give 18001, while a
// null argument gives -1. The record is filled with 0x5A beforehand, so a single byte written on
// any of these paths shows up at the end.
TEST(CertInfo, UnusableInputLeavesRecord) {
    Bytes der = MakeCert(CertSpec{});
    ASN_CERT_INFO info;
    std::memset(&info, 0x5A, sizeof info);
    Bytes wrong = der;
    // 0x31 is the tag of a SET; a certificate must open with 0x30, a SEQUENCE.
    wrong[0] = 0x31;
    PX_BIN bin{int(wrong.size()), wrong.data()};
    EXPECT_EQ(PXAPI_CSP_GetCertInfo(&info, &bin), 18001);
    PX_BIN empty{0, der.data()};
    EXPECT_EQ(PXAPI_CSP_GetCertInfo(&info, &empty), 18001);
    PX_BIN none{int(der.size()), nullptr};
    EXPECT_EQ(PXAPI_CSP_GetCertInfo(&info, &none), 18001);
    EXPECT_EQ(PXAPI_CSP_GetCertInfo(nullptr, &bin), -1);
    EXPECT_EQ(PXAPI_CSP_GetCertInfo(&info, nullptr), -1);
    for (size_t i = 0; i < sizeof info; i++) ASSERT_EQ(reinterpret_cast<unsigned char *>(&info)[i], 0x5A);
    EXPECT_EQ(certstate::OpenSessions(), 0);
}

// Calls the inner function directly because it alone hands back the message, and so the test must
// open the session itself. The cut leaves the outer length 10 octets too long, which passes the
// check of the first tag but fails in the decoder.
TEST(CertInfo, TruncatedDerGivesOneDiagnosticLine) {
    Bytes der = MakeCert(CertSpec{});
    der.resize(der.size() - 10);
    ASSERT_EQ(ASN_Session_Init(), 0);
    char msg[1024] = {0};
    ASN_CERT_INFO info;
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(ASN_Cert_GetCertInfo(msg, der.data(), int(der.size()), &info), 18002);
    std::string line = msg;
    // The comparison stops before the line number in cert_info.cpp, so edits to that file do not
    // break the test.
    EXPECT_EQ(line.rfind("[ERROR]::PX2Asn_Cert(cert_info.cpp:", 0), 0u) << line;
    EXPECT_NE(line.find(")::ASN_Cert_GetCertInfo()::Certificate_PDU::"), std::string::npos) << line;
    ASSERT_GE(line.size(), 14u);
    // The code ends the line in hex, 18002 being 0x4652. The tail has 13 characters with the
    // newline, and the size check above keeps the subtraction from wrapping.
    EXPECT_EQ(line.substr(line.size() - 13), "::0x00004652\n");
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&info)[0], 0x5A);
    ASN_Session_Term();
}

// A certificate of exactly n octets, made large by an extension nobody reads.
Bytes CertOfSize(size_t n) {
    // Only a first guess; the loop corrects it from the size that really came out.
    size_t pad = n / 2;
    for (int i = 0; i < 4; ++i) {
        CertSpec spec;
        // The extension's value: an OCTET STRING of pad zero octets, 04 83 and a 3-octet length.
        char head[16];
        // Six hex digits make the three length octets, so the header keeps its size for every pad:
        // 32768 gives 0483008000. Each padding octet takes two digits in the string.
        std::snprintf(head, sizeof head, "0483%06zx", pad);
        spec.exts = {{"1.2.3.4.5", head + std::string(2 * pad, '0'), true, false}};
        Bytes der = MakeCert(spec);
        if (der.size() == n) return der;
        // While the length fields around it keep their width, one more octet of padding makes the
        // certificate one octet longer, so adding the shortfall hits n in the next round. If a
        // result is too long, the unsigned difference wraps and the sum still comes out smaller.
        // After four misses the function returns an empty vector, which the caller's size check
        // catches.
        pad += n - der.size();
    }
    return {};
}

// No real certificate comes near 64 KiB; a larger one is refused before the
// decoder spends its time on it.
TEST(CertInfo, CertificatesOver64KiBAreRefused) {
    // The limit is inclusive: 65536 octets must pass and one more must fail. Testing both
    // neighbours catches a comparison that is off by one.
    const Bytes atLimit = CertOfSize(65536), over = CertOfSize(65537);
    ASSERT_EQ(atLimit.size(), 65536u);
    ASSERT_EQ(over.size(), 65537u);
    ASN_CERT_INFO info;
    PX_BIN bin = {int(atLimit.size()), const_cast<unsigned char *>(atLimit.data())};
    EXPECT_EQ(PXAPI_CSP_GetCertInfo(&info, &bin), 0);
    bin = {int(over.size()), const_cast<unsigned char *>(over.data())};
    EXPECT_EQ(PXAPI_CSP_GetCertInfo(&info, &bin), 18002);
    // The refusal must also give back the session that the public call opened.
    EXPECT_EQ(g_asnRefCount, 0);

    ASSERT_EQ(ASN_Session_Init(), 0);
    char msg[1024] = {0};
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(ASN_Cert_GetCertInfo(msg, over.data(), int(over.size()), &info), 18002);
    const std::string line = msg;
    EXPECT_EQ(line.rfind("[ERROR]::PX2Asn_Cert(cert_info.cpp:", 0), 0u) << line;
    EXPECT_NE(
        line.find(")::ASN_Cert_GetCertInfo()::Certificate_PDU::certificate larger than 65536 octets::0x00004652\n"),
        std::string::npos)
        << line;
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&info)[0], 0x5A);
    ASN_Session_Term();
}

// The same extension is tried twice, with only the critical flag changed. X.509 lets a reader
// ignore an unknown extension unless it is critical, in which case the certificate has to be
// refused.
TEST(CertInfo, UnknownExtensionFailsOnlyWhenCritical) {
    CertSpec spec;
    spec.exts = {{"1.2.3.4.5", "0500", true, false}};
    Result plain = Decode(MakeCert(spec));
    ASSERT_EQ(plain.rc, 0);
    spec.exts[0].critical = true;
    Bytes der = MakeCert(spec);
    ASSERT_EQ(ASN_Session_Init(), 0);
    char msg[1024] = {0};
    ASN_CERT_INFO info{};
    EXPECT_EQ(ASN_Cert_GetCertInfo(msg, der.data(), int(der.size()), &info), 18002);
    EXPECT_NE(std::string(msg).find("::Extract Extension::fail to cert decode::0x00004652\n"), std::string::npos)
        << msg;
    ASN_Session_Term();
}

TEST(CertInfo, UnknownAlgorithmsAndLongKeyIdentifier) {
    CertSpec spec;
    spec.digest = EVP_sha384();
    Bytes id(60, 0xAB);
    // 04 3C is the header of an OCTET STRING of 60 octets. The record keeps the first 49 of them,
    // 98 hex digits, and the rest is cut off without an error.
    spec.exts = {{"2.5.29.14", "043C" + ToHex(id.data(), id.size()), true}};
    Result r = Decode(MakeCert(spec));
    ASSERT_EQ(r.rc, 0);
    // "알수 없는 서명알고리즘" in EUC-KR
    EXPECT_STREQ(r.info.szSignAlg,
                 "\xbe\xcb\xbc\xf6 \xbe\xf8\xb4\xc2 \xbc\xad\xb8\xed\xbe\xcb\xb0\xed\xb8\xae\xc1\xf2");
    EXPECT_EQ(std::string(r.info.szSubjectKeyId), ToHex(id.data(), 49));
    EXPECT_EQ(std::strlen(r.info.szSubjectKeyId), 98u);
}

// The first line shows the defaults: the path is cut to its last part, and null value and message
// become "(value)" and "(errmsg)".
TEST(CertInfo, DiagnosticLineLimits) {
    char msg[1024] = {0};
    EXPECT_EQ(ASN_AppendError(msg, "M", "C:\\src\\x.cpp", 7, "F()", nullptr, nullptr, 18002), 0);
    EXPECT_STREQ(msg, "[ERROR]::M(x.cpp:7)::F()::(value)::(errmsg)::0x00004652\n");
    std::string big(1000, 'x');
    // This line would need 1042 characters by itself, more than msg can hold. It must be refused
    // whole with 28006, leaving the 56 characters of the first line as they were.
    EXPECT_EQ(ASN_AppendError(msg, "M", "x.cpp", 7, "F()", "v", big.c_str(), 18002), 28006);
    EXPECT_EQ(std::strlen(msg), 56u);
}
