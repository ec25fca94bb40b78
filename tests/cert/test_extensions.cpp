// Extension texts, from extension values made by hand and by libcrypto.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cert/extensions.h"
#include "cert_builder.h"

using namespace certtest;
using support::FromHex;
using support::ToHex;

namespace {

// EUC-KR texts of the basic constraints and key usage readers.
const std::string kCA = "\xc1\xd6\xc3\xbc\xc1\xbe\xb7\xf9=CA";  // 주체종류=CA
// The octets are escaped so that the expected text stays EUC-KR whatever encoding the source is
// saved in.
const std::string kEndEntity =
    "\xc1\xd6\xc3\xbc\xc1\xbe\xb7\xf9=\xb0\xa1\xc0\xd4\xc0\xda \xc0\xce\xc1\xf5\xbc\xad";  // 주체종류=가입자 인증서
const std::string kPathLen = ", \xb0\xe6\xb7\xce\xb1\xe6\xc0\xcc \xc1\xa6\xc7\xd1=";  // , 경로길이 제한=
const std::string kNone = "\xbe\xf8\xc0\xbd";                                         // 없음
// An extension with no usage bit set is expected to give this sentence, not an empty field.
const std::string kNoUsage =
    "\xc5\xb0 \xbb\xe7\xbf\xeb\xc0\xc7 \xc1\xa4\xba\xb8\xb0\xa1 \xbe\xf8\xbd\xc0\xb4\xcf\xb4\xd9.";

// Opened by the tests before they call a reader directly. Several CertInfo calls run with no
// session of the test's own.
struct Session {
    Session() { EXPECT_EQ(ASN_Session_Init(), 0); }
    ~Session() { ASN_Session_Term(); }
};

// The tag is 0x16 for a plain IA5String, or a context tag that replaces it inside a GeneralName:
// 0x82 for a DNS name, 0x86 for a URI.
Bytes Ia5(unsigned tag, const std::string &s) { return Tlv(tag, s); }
const char kCpsOid[] = "2b06010505070201", kNoticeOid[] = "2b06010505070202";

Bytes Policy(const char *oid, std::initializer_list<Bytes> qualifiers) {
    // The qualifier list is optional but may not be empty, so it is left out altogether when there
    // are none.
    if (qualifiers.size() == 0) return Seq({Oid(oid)});
    return Seq({Oid(oid), Tlv(0x30, Cat(qualifiers))});
}
Bytes Cps(const std::string &uri) { return Seq({Oid(kCpsOid), Ia5(0x16, uri)}); }
Bytes Notice(const Bytes &userNotice) { return Seq({Oid(kNoticeOid), userNotice}); }

ASN_CERT_INFO Read(int (*reader)(ASN_EXT_VALUE, ASN_CERT_INFO *), const Bytes &value, int expect = 0) {
    // Starts zeroed, so a field the reader does not touch compares as "". The structure is
    // returned on failure as well.
    ASN_CERT_INFO info{};
    EXPECT_EQ(reader(value, &info), expect);
    return info;
}

ASN_CERT_INFO CertInfo(const std::vector<Ext> &exts, int expect = 0) {
    CertSpec spec;
    spec.exts = exts;
    Bytes der = MakeCert(spec);
    ASN_CERT_INFO info{};
    // Borrows der, which has to stay alive until the call returns.
    PX_BIN bin{int(der.size()), der.data()};
    EXPECT_EQ(PXAPI_CSP_GetCertInfo(&info, &bin), expect);
    return info;
}

}  // namespace

TEST(Extensions, KeyUsage) {
    // Names come out in bit order, not in the order given: decipherOnly stands first in the last
    // configuration and last in its text.
    const struct {
        const char *conf, *text;
    } cases[] = {
        {"keyEncipherment,dataEncipherment", "keyEncipherment,dataEncipherment"},
        {"digitalSignature,nonRepudiation", "digitalSignature,nonRepudiation"},
        {"decipherOnly,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement,keyCertSign,"
         "cRLSign,encipherOnly",
         "digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement,keyCertSign,cRLSign,"
         "encipherOnly,decipherOnly"},
    };
    for (const auto &c : cases) EXPECT_STREQ(CertInfo({{"keyUsage", c.conf}}).szKeyUsage, c.text) << c.conf;
    Session s;
    // The first value has no bits at all, and the second has one bit that is clear; both mean no
    // usage. With 80 in place of 00 that single bit is set and stands for digitalSignature.
    EXPECT_EQ(Read(ASN_Ext_KeyUsage, FromHex("030100")).szKeyUsage, kNoUsage);
    EXPECT_EQ(Read(ASN_Ext_KeyUsage, FromHex("03020700")).szKeyUsage, kNoUsage);
    EXPECT_STREQ(Read(ASN_Ext_KeyUsage, FromHex("03020780")).szKeyUsage, "digitalSignature");
}

TEST(Extensions, BasicConstraints) {
    // A path length of 0 must show as "0" and stay distinct from an absent one, which shows as
    // kNone.
    EXPECT_EQ(CertInfo({{"basicConstraints", "CA:TRUE,pathlen:0", false, true}}).szBasicConstraints,
              kCA + kPathLen + "0");
    EXPECT_EQ(CertInfo({{"basicConstraints", "CA:TRUE"}}).szBasicConstraints, kCA + kPathLen + kNone);
    EXPECT_EQ(CertInfo({{"basicConstraints", "CA:FALSE"}}).szBasicConstraints, kEndEntity);
    Session s;
    // An empty SEQUENCE means that the CA flag has its default, false. A path length is shown even
    // without the flag, as the next value has it.
    EXPECT_EQ(Read(ASN_Ext_BasicConstraints, FromHex("3000")).szBasicConstraints, kEndEntity);
    EXPECT_EQ(Read(ASN_Ext_BasicConstraints, FromHex("3003020105")).szBasicConstraints, kEndEntity + kPathLen + "5");
    EXPECT_EQ(Read(ASN_Ext_BasicConstraints, FromHex("30030101ff")).szBasicConstraints, kCA + kPathLen + kNone);
}

TEST(Extensions, FailuresThatFailTheCertificateAndThoseThatDoNot) {
    const Bytes junk = FromHex("0400");  // an OCTET STRING where a structure belongs
    const struct {
        const char *oid;
        int rc;
    } cases[] = {
        {"2.5.29.15", 18002}, {"2.5.29.32", 18002}, {"2.5.29.37", 18002}, {"2.5.29.17", 18002},     {"2.5.29.19", 0},
        {"2.5.29.35", 0},     {"2.5.29.14", 0},     {"2.5.29.31", 0},     {"1.3.6.1.5.5.7.1.1", 0}, {"2.5.29.36", 0},
    };
    for (const auto &c : cases) {
        ASN_CERT_INFO info = CertInfo({{c.oid, ToHex(junk.data(), junk.size()), true, true}}, c.rc);
        if (c.rc == 0) {
            EXPECT_STREQ(info.szBasicConstraints, "") << c.oid;
            EXPECT_STREQ(info.szAuthKeyId, "") << c.oid;
            EXPECT_STREQ(info.szSubjectKeyId, "") << c.oid;
        }
    }
}

TEST(Extensions, Policies) {
    Session s;
    // Two policies, the second with a CPS pointer only.
    ASN_CERT_INFO a = Read(ASN_Ext_CertificatePolicies,
                           Seq({Policy("2a0304", {}), Policy("2a0305", {Cps("http://cps.example/")})}));
    EXPECT_STREQ(a.szPolicyOID, "1.2.3.4,1.2.3.5");
    // The three policy texts run in parallel, one place for each policy. The first policy has no
    // pointer, so its place is empty and the text starts with a comma.
    EXPECT_STREQ(a.szPolicyCPS, ",http://cps.example/");
    EXPECT_STREQ(a.szPolicyNotice, ",");

    // Notices: UTF-8 and BMP explicit texts, the organization when there is none.
    Bytes utf8 = Seq({Tlv(0x0C, FromHex("eab980"))});
    // Holds "A", U+AC00 and U+4E00; the last is expected as "?" in the text.
    Bytes bmp = Seq({Tlv(0x1E, FromHex("0041ac004e00"))});
    // A notice with only a reference, made of an organization and a list of notice numbers, and no
    // explicit text.
    Bytes org = Seq({Seq({Tlv(0x1A, "Org"), Seq({Tlv(0x02, FromHex("01"))})})});
    ASN_CERT_INFO b = Read(ASN_Ext_CertificatePolicies,
                           Seq({Policy("2a0304", {Cps("A"), Notice(utf8)}),
                                Policy("6983f09da7ebcfdee0c7a1a7b2c0948cc8f9d776", {Notice(bmp), Cps("B")}),
                                Policy("2a0306", {Notice(org), Seq({Oid("2a0307"), Tlv(0x05, "")})})}));
    // The second identifier has an arc of 39 digits, too large for 64 bits, which must still print
    // in decimal. Its first octet 69 is 105 = 2 * 40 + 25, hence "2.25".
    EXPECT_STREQ(b.szPolicyOID, "1.2.3.4,2.25.329800735698586629295641978511506172918,1.2.3.6");
    // The order of qualifiers does not matter, since "B" comes after a notice. The third policy
    // has only a notice and an unknown qualifier, so its place stays empty.
    EXPECT_STREQ(b.szPolicyCPS, "A,B,");
    EXPECT_STREQ(b.szPolicyNotice, "\xb1\xe8,A\xb0\xa1?,Org");

    // A qualifier that does not decode ends the extension without failing it.
    ASN_CERT_INFO c = Read(ASN_Ext_CertificatePolicies,
                           Seq({Policy("2a0304", {Cps("A")}), Policy("2a0305", {Seq({Oid(kCpsOid), Tlv(0x04, "x")})}),
                                Policy("2a0306", {})}));
    // The second identifier is already written when its qualifier fails, and the third policy is
    // not reached.
    EXPECT_STREQ(c.szPolicyOID, "1.2.3.4,1.2.3.5");
    EXPECT_STREQ(c.szPolicyCPS, "A,");

    // A policy identifier that is not one fails it.
    Read(ASN_Ext_CertificatePolicies, Seq({Seq({Tlv(0x04, "x")})}), -1);
}

TEST(Extensions, ExtKeyUsage) {
    // An unknown purpose leaves no gap here, unlike an unsupported entry in the alternative names.
    EXPECT_STREQ(CertInfo({{"extendedKeyUsage", "serverAuth,1.2.3.4,clientAuth"}}).szExtKeyUsage,
                 "id-kp-serverAuth,id-kp-clientAuth");
    EXPECT_STREQ(CertInfo({{"extendedKeyUsage",
                            "codeSigning,emailProtection,ipsecEndSystem,ipsecTunnel,ipsecUser,timeStamping"}})
                     .szExtKeyUsage,
                 "id-kp-codeSigning,id-kp-emailProtection,id-kp-ipsecEndSystem,id-kp-ipsecTunnel,id-kp-ipsecUser,id-kp-"
                 "timeStamping");
    EXPECT_STREQ(CertInfo({{"extendedKeyUsage", "1.2.3.4"}}).szExtKeyUsage, "");
}

TEST(Extensions, CrlDistributionPoints) {
    Session s;
    // The outer A0 is the distributionPoint field and the inner one its fullName choice.
    auto point = [](std::initializer_list<Bytes> names) { return Seq({Tlv(0xA0, Tlv(0xA0, Cat(names)))}); };
    ASN_CERT_INFO a = Read(
        ASN_Ext_CRLDistPoints,
        Seq({point({Ia5(0x86, "http://a/1.crl")}), point({Ia5(0x82, "dns"), Ia5(0x86, "http://b/2.crl")}),
             point({Ia5(0x82, "x"), Ia5(0x82, "y"), Ia5(0x86, "http://c/never")}), Seq({Tlv(0x81, FromHex("0560"))})}));
    // URIs are joined with no separator. One in second place is found, one in third place is not,
    // and a point that has only reasons adds nothing.
    EXPECT_STREQ(a.szCRLDistPoints, "http://a/1.crlhttp://b/2.crl");
    // libcrypto makes one point per name here.
    EXPECT_STREQ(CertInfo({{"crlDistributionPoints", "URI:http://x/1.crl,URI:http://x/2.crl"}}).szCRLDistPoints,
                 "http://x/1.crlhttp://x/2.crl");
}

TEST(Extensions, SubjectAltName) {
    // The registered ID is not shown but keeps its place, hence the two commas.
    EXPECT_STREQ(CertInfo({{"subjectAltName", "DNS:alpha,RID:1.2.3.4,URI:beta"}}).szSubjectAltName, "alpha,,beta");
    EXPECT_STREQ(CertInfo({{"subjectAltName", "email:a@b.kr,IP:10.0.0.1,IP:2001:db8::1"}}).szSubjectAltName,
                 "a@b.kr,10.0.0.1,2001:db8::1");
    Session s;
    // The directory name keeps its own SEQUENCE inside tag A4, because Name is a CHOICE and so
    // cannot be tagged implicitly.
    Bytes dir = Tlv(0xA4,
                    Seq({Set({Seq({Oid("550406"), Tlv(0x13, "KR")})}), Set({Seq({Oid("550403"), Tlv(0x0C, "Kim")})})}));
    // The value is shown as the hex of its whole element: 0c 02 69 64 is the UTF8String "id".
    Bytes other = Tlv(0xA0, Cat({Oid("2a0304"), Tlv(0xA0, Tlv(0x0C, "id"))}));
    EXPECT_STREQ(
        Read(ASN_Ext_SubjectAltName, Seq({dir, other, Tlv(0xA3, Bytes{}), Tlv(0xA5, Bytes{})})).szSubjectAltName,
        "cn=Kim,c=KR,0c026964,,");
    // A directory name without a text fails; so does an unknown alternative.
    Bytes badDir = Tlv(0xA4, Seq({Set({Seq({Oid("550403"), Tlv(0x0C, FromHex("f09f9880"))})})}));
    // The value has no EUC-KR form, so the directory name cannot be rendered.
    Read(ASN_Ext_SubjectAltName, Seq({badDir}), -1);
    Read(ASN_Ext_SubjectAltName, Seq({Tlv(0x89, "x")}), -1);
}

TEST(Extensions, KeyIdentifiersAndAuthorityAccess) {
    Session s;
    Bytes id = FromHex("01991aa211dbbc7201a2d6a938de1d9e13bd32f1");
    EXPECT_STREQ(Read(ASN_Ext_SubjectKeyId, Tlv(0x04, id)).szSubjectKeyId, "01991aa211dbbc7201a2d6a938de1d9e13bd32f1");
    ASN_CERT_INFO a = Read(ASN_Ext_AuthorityKeyId,
                           Seq({Tlv(0x80, id), Tlv(0xA1, Bytes{}), Tlv(0x82, FromHex("7fffffff"))}));
    EXPECT_STREQ(a.szAuthKeyId, "01991aa211dbbc7201a2d6a938de1d9e13bd32f1");
    // 7FFFFFFF is 2147483647, ten digits, and one gives way to the terminating null.
    EXPECT_STREQ(a.szAuthCertSerial, "214748364");  // cut at its 10-byte field
    EXPECT_STREQ(Read(ASN_Ext_AuthorityKeyId, Seq({Tlv(0x82, FromHex("1234"))})).szAuthCertSerial, "4660");
    // A serial of five octets gives an empty text, yet the reader still returns 0.
    EXPECT_STREQ(Read(ASN_Ext_AuthorityKeyId, Seq({Tlv(0x82, FromHex("0102030405"))})).szAuthCertSerial, "");

    EXPECT_STREQ(
        CertInfo({{"authorityInfoAccess", "OCSP;URI:http://ocsp.example/,caIssuers;URI:http://ca/"}}).szAuthInfoAccess,
        "1.3.6.1.5.5.7.48.1|http://ocsp.example/");
    // The bar stands only between two parts that are both there: a DNS location leaves just the
    // method, and a missing method leaves just the URI. Of two descriptions, the first alone is
    // shown above.
    EXPECT_STREQ(Read(ASN_Ext_AuthInfoAccess, Seq({Seq({Oid("2b06010505073002"), Ia5(0x82, "dns")})})).szAuthInfoAccess,
                 "1.3.6.1.5.5.7.48.2");
    EXPECT_STREQ(Read(ASN_Ext_AuthInfoAccess, Seq({Seq({Tlv(0x05, ""), Ia5(0x86, "http://x")})})).szAuthInfoAccess,
                 "http://x");
}

TEST(Extensions, RepeatedExtensionReplacesAndLongTextsAreCut) {
    std::string many;
    // Ten names of 13 characters, fifty of 14 and 59 commas make 889, well past the 511 that are
    // kept.
    for (int i = 0; i < 60; i++) many += "DNS:host" + std::to_string(i) + ".example,";
    many.pop_back();
    ASN_CERT_INFO info = CertInfo(
        {{"2.5.29.14", "0102", true}, {"2.5.29.14", "0403aabbcc", true}, {"subjectAltName", many}});
    // The first value is cut short and gives no identifier, but it does not keep the second from
    // filling the field.
    EXPECT_STREQ(info.szSubjectKeyId, "aabbcc");
    EXPECT_EQ(std::strlen(info.szSubjectAltName), 511u);
    // rfind from position 0 tests for a prefix, so the cut has to fall at the end.
    EXPECT_EQ(std::string(info.szSubjectAltName).rfind("host0.example,host1.example,", 0), 0u);
}
