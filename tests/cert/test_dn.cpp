// Names: decoded Name to text, text to DER Name, and the round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "cert/dn.h"
#include "cert_builder.h"
#include "charset/charset.h"
#include "support/cert_state.h"

using namespace certtest;
using support::FromHex;
using support::ToHex;

namespace {

// Checks X.500 names in both directions by building DER from hand-picked tags and comparing exact
// text or hex. ToText decodes DER into a node and renders it, while DnToDer encodes a text and
// hands back hex, so a mismatch shows the octets. Rendering runs with an ASN session open, which
// Session holds for a scope; the DnToDer calls are made with none open. Text order is the reverse
// of encoding order, so the expected names in both case tables list their attributes back to
// front.
const char kCN[] = "550403", kSerial[] = "550405", kC[] = "550406", kO[] = "55040a", kOU[] = "55040b";

// The value is already a complete element, so a case picks the string type by its tag, such as
// 0x13 for PrintableString or 0x0C for UTF8String.
Bytes Atv(const char *oid, const Bytes &value) { return Seq({Oid(oid), value}); }

// A Name of single-attribute RDNs, in encoding order.
Bytes Name(std::initializer_list<Bytes> atvs) {
    Bytes rdns;
    for (const auto &a : atvs) {
        Bytes rdn = Tlv(0x31, a);
        rdns.insert(rdns.end(), rdn.begin(), rdn.end());
    }
    return Tlv(0x30, rdns);
}

// Holding the session in an object closes it even when an ASSERT leaves the test early. A failed
// init is recorded but does not stop the test.
struct Session {
    Session() { EXPECT_EQ(ASN_Session_Init(), 0); }
    ~Session() { ASN_Session_Term(); }
};

// 0 and the text, or the failure code.
std::pair<int, std::string> ToText(const Bytes &der) {
    asn1_node name = nullptr;
    // 99 marks DER that did not decode, which keeps it apart from the -1 that rendering returns.
    if (ASN_Decode("Name", der.data(), int(der.size()), &name) != 0) return {99, ""};
    char *text = nullptr;
    int rc = ASN_Name_ToText(name, "", &text);
    // Copied before PX_free releases the text. A null text becomes "", so callers cannot tell null
    // from empty.
    std::string out = text ? text : "";
    PX_free(text);
    ASN_FreeValue(&name);
    return {rc, out};
}

std::pair<int, std::string> DnToDer(const std::string &text) {
    PX_BIN out{0, nullptr};
    // The output starts with old content, so the check on failure proves that the call cleared it
    // instead of leaving it as it was.
    PXAPI_BIN_Set(&out, "junk", 4);
    int rc = PXAPI_CSP_DnToDer(&out, text.c_str());
    std::string hex = out.data ? ToHex(out.data, size_t(out.length)) : "";
    if (rc != 0) EXPECT_TRUE(out.data == nullptr && out.length == 0) << text;
    PXAPI_BIN_Reset(&out);
    return {rc, hex};
}

}  // namespace

TEST(NameToText, Cases) {
    Session s;
    // Longer than one attribute can show: 124 of the 200 characters are expected to remain, 127
    // with the "cn=" label.
    const std::string longValue(200, 'x');
    const struct {
        const char *what;
        Bytes der;
        const char *text;
    } cases[] = {
        {"order",
         Name({Atv(kC, Tlv(0x13, "KR")), Atv(kO, Tlv(0x13, "Org")), Atv(kOU, Tlv(0x13, "Unit")),
               Atv(kCN, Tlv(0x13, "Kim"))}),
         "cn=Kim,ou=Unit,o=Org,c=KR"},
        {"escapes", Name({Atv(kCN, Tlv(0x0C, "A, B")), Atv(kO, Tlv(0x0C, "+\"\\<>;="))}),
         "o=\\+\\\"\\\\\\<\\>\\;=,cn=A\\, B"},
        {"printable spaces", Name({Atv(kCN, Tlv(0x13, "  A  B  "))}), "cn=A B"},
        {"utf8 spaces", Name({Atv(kCN, Tlv(0x0C, "  A  B  "))}), "cn=  A  B  "},
        {"multi-valued", Tlv(0x30, Set({Atv(kCN, Tlv(0x13, "A")), Atv(kSerial, Tlv(0x13, "1"))})), "serial=1+cn=A"},
        {"title", Name({Atv("55040c", Tlv(0x13, "Dr"))}), "?\?=Dr"},
        {"unknown 9 octets", Name({Atv("2a864886f70d010902", Tlv(0x13, "x"))}), "?\?=x"},
        {"unknown 10 octets", Name({Atv("0992268993f22c640102", Tlv(0x13, "x"))}), "?\?=x"},
        {"labels",
         Name({Atv("550407", Tlv(0x13, "l")), Atv("550408", Tlv(0x13, "s")), Atv("550409", Tlv(0x13, "st")),
               Atv("55042e", Tlv(0x13, "q")), Atv("0992268993f22c640119", Tlv(0x16, "dc")),
               Atv("2a864886f70d010901", Tlv(0x16, "a@b"))}),
         "e=a@b,dc=dc,dnQulifier=q,st=st,s=s,l=l"},
        {"bmp", Name({Atv(kCN, Tlv(0x1E, FromHex("00410042")))}), "cn="},
        {"visible", Name({Atv(kCN, Tlv(0x1A, "A"))}), "cn="},
        {"integer", Name({Atv(kSerial, Tlv(0x02, FromHex("41")))}), "serial=A"},
        {"integer zero", Name({Atv(kSerial, Tlv(0x02, FromHex("0041")))}), "serial="},  // 00 kept: 41 < 80
        {"integer sign", Name({Atv(kSerial, Tlv(0x02, FromHex("00c1")))}), "serial=\xc1"},
        {"bit string", Name({Atv(kCN, Tlv(0x03, FromHex("0041")))}), "cn=A"},
        {"context tag", Name({Atv(kCN, Tlv(0x80, "ctx"))}), "cn=ctx"},
        {"utf8 korean", Name({Atv(kCN, Tlv(0x0C, FromHex("eab980")))}), "cn=\xb1\xe8"},
        {"empty value", Name({Atv(kCN, Tlv(0x0C, ""))}), "cn="},
        {"empty name", Tlv(0x30, Bytes{}), ""},
        {"attribute cut", Name({Atv(kCN, Tlv(0x13, longValue))}), nullptr},
    };
    for (const auto &c : cases) {
        auto [rc, text] = ToText(c.der);
        ASSERT_EQ(rc, 0) << c.what;
        if (c.text)
            EXPECT_EQ(text, c.text) << c.what;
        else
            EXPECT_EQ(text, "cn=" + std::string(124, 'x')) << c.what;
    }
}

TEST(NameToText, LongNameIsCutAt299) {
    Session s;
    Bytes rdns;
    // Ten parts of 62 characters and nine commas would make 629 characters. The last RDN, filled
    // with 'j', is written first, so the cut at 299 loses the RDNs that were encoded first.
    for (int i = 0; i < 10; i++) {
        Bytes rdn = Set({Atv(kO, Tlv(0x13, std::string(60, char('a' + i))))});
        rdns.insert(rdns.end(), rdn.begin(), rdn.end());
    }
    auto [rc, text] = ToText(Tlv(0x30, rdns));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(text.size(), 299u);
    EXPECT_EQ(text.substr(0, 4), "o=jj");
}

TEST(NameToText, Utf8WithoutEucKrFormFails) {
    Session s;
    // F0 9F 98 80 is well-formed UTF-8 for U+1F600, which EUC-KR cannot express. The -1 shows that
    // the name decoded and that rendering failed, with no character silently dropped.
    EXPECT_EQ(ToText(Name({Atv(kCN, Tlv(0x0C, FromHex("f09f9880")))})).first, -1);
}

TEST(DnToDer, Cases) {
    // 64 characters are accepted for a common name, and one more is refused.
    const std::string cn64(64, 'a');
    // 219 characters whose Name needs more than 512 octets: four 63-octet UTF-8
    // organizations (21 EUC-KR syllables each) and twenty empty countries.
    std::string tooBig;
    // An organization takes 2 + 2 + 5 + 2 + 63 = 74 octets and an empty country 11, so the content
    // is 4 * 74 + 20 * 11 = 516. The 24 attributes and 219 characters stay within the other limits
    // tested here, which leaves the DER size as the cause of the refusal.
    for (int i = 0; i < 4; i++) {
        tooBig += "o=";
        for (int k = 0; k < 21; k++) tooBig += "\xb1\xe8";
        tooBig += ",";
    }
    for (int i = 0; i < 20; i++) tooBig += "c,";
    tooBig.pop_back();
    // Refused rows have an empty der because DnToDer returns no hex for them. Country values are
    // PrintableString cut to two characters, the others UTF8String. Spaces before a label or value
    // are dropped, but "Kim " keeps its trailing one. Empty parts vanish and repeated labels stay.
    // Labels are case-sensitive, so "CN" is unknown, and a text with no known label fails. The
    // literal with \x85 is split because a following B would be read as another hex digit.
    const struct {
        std::string text;
        int rc;
        Bytes der;
    } cases[] = {
        {"cn=Kim,o=Org,c=kr", 0,
         Name({Atv(kC, Tlv(0x13, "kr")), Atv(kO, Tlv(0x0C, "Org")), Atv(kCN, Tlv(0x0C, "Kim"))})},
        {"cn=A,ou=B, o=C,c=kr", 0,
         Name({Atv(kC, Tlv(0x13, "kr")), Atv(kO, Tlv(0x0C, "C")), Atv(kOU, Tlv(0x0C, "B")), Atv(kCN, Tlv(0x0C, "A"))})},
        {"c=KOR", 0, Name({Atv(kC, Tlv(0x13, "KO"))})},
        {"c=K", 0, Name({Atv(kC, Tlv(0x13, "K"))})},
        {"cn = Kim ", 0, Name({Atv(kCN, Tlv(0x0C, "Kim "))})},
        {"\\cn==x", 0, Name({Atv(kCN, Tlv(0x0C, "x"))})},
        {"cn=\xb1\xe8", 0, Name({Atv(kCN, Tlv(0x0C, FromHex("eab980")))})},      // EUC-KR becomes UTF-8
        {"cn=\xea\xb9\x80", 0, Name({Atv(kCN, Tlv(0x0C, FromHex("eab980")))})},  // UTF-8 stays
        {"cn=\xff\xff", 0, Name({Atv(kCN, Tlv(0x0C, ""))})},                     // neither: empty value
        {"cn=\xc0\xa1", 0, Name({Atv(kCN, Tlv(0x0C, FromHex("ec9ba9")))})},      // EUC-KR, not overlong UTF-8
        {"cn=\xc0\x80", 0, Name({Atv(kCN, Tlv(0x0C, ""))})},                     // overlong UTF-8, not EUC-KR
        {"cn=A\x85"
         "B",
         0, Name({Atv(kCN, Tlv(0x0C, ""))})},  // 0x85 is no EUC-KR octet
        {"cn=A,,=x,cn=B", 0, Name({Atv(kCN, Tlv(0x0C, "B")), Atv(kCN, Tlv(0x0C, "A"))})},
        {"cn=" + cn64, 0, Name({Atv(kCN, Tlv(0x0C, cn64))})},
        {"cn=" + cn64 + "a", -1, {}},
        {"CN=Kim", -1, {}},
        {"", -1, {}},
        {"x=1,y=2", -1, {}},
        {"cn=" + std::string(252, 'a'), -1, {}},  // 255 characters
        {tooBig, -1, {}},
    };
    for (const auto &c : cases) {
        auto [rc, hex] = DnToDer(c.text);
        EXPECT_EQ(rc, c.rc) << c.text;
        EXPECT_EQ(hex, ToHex(c.der)) << c.text;
    }
}

// The value of a Name that DnToDer made: the content of its one UTF8String.
Bytes CommonNameValue(const std::string &hex) {
    Bytes der = FromHex(hex);
    // 30 L 31 L 30 L 06 03 55 04 03 0C L value, all lengths short.
    if (der.size() < 13 || der[11] != 0x0C || der[12] != der.size() - 13) return {};
    // A three-octet value makes 16 octets in all, with der[12] = 3. Any other shape returns an
    // empty value, which the comparisons in the caller then report.
    return Bytes(der.begin() + 13, der.end());
}

Bytes EucKrToUtf8(const std::string &text) {
    // The input borrows the string's storage, so only the output may be reset.
    PX_BIN in{int(text.size()), (unsigned char *)text.data()}, out{0, nullptr};
    EXPECT_EQ(CS_Convert(&out, &in, CS_EUCKR, CS_UTF8), 0);
    Bytes utf8(out.data, out.data + out.length);
    PXAPI_BIN_Reset(&out);
    return utf8;
}

// The 279 KS X 1001 syllables whose octets (lead C0-C8, trail A1-BF) have the
// shape of a two-octet UTF-8 sequence. None becomes broken UTF-8 in a Name.
// Those with lead C0 or C1 are overlong forms and so EUC-KR; with lead C2-C8
// they are also well-formed UTF-8 (U+00A1..U+023F), which a value made only
// of them keeps; next to any other syllable they are EUC-KR text.
TEST(DnToDer, SyllablesShapedLikeUtf8) {
    // Nine leads times 31 trails gives 279, and the final check catches a change in the loop
    // bounds.
    int count = 0;
    for (unsigned lead = 0xC0; lead <= 0xC8; ++lead)
        for (unsigned trail = 0xA1; trail <= 0xBF; ++trail, ++count) {
            const std::string syllable = {char(lead), char(trail)};
            const Bytes utf8 = EucKrToUtf8(syllable);
            ASSERT_EQ(utf8.size(), 3u) << ToHex((const unsigned char *)syllable.data(), 2);
            // Puts the code point back together from a three-octet sequence: EC 9B A9 gives C000 +
            // 06C0 + 29 = U+C6E9, inside the Hangul syllable range AC00 to D7A3.
            const unsigned cp = (utf8[0] & 0x0Fu) << 12 | (utf8[1] & 0x3Fu) << 6 | (utf8[2] & 0x3Fu);
            EXPECT_TRUE(cp >= 0xAC00 && cp <= 0xD7A3) << std::hex << cp;

            auto [rc, hex] = DnToDer("cn=" + syllable);
            ASSERT_EQ(rc, 0);
            const Bytes alone = CommonNameValue(hex);
            EXPECT_EQ(ASN_IsUTF8(alone.data(), int(alone.size())), 1) << hex;
            // C0 A1 becomes EC 9B A9, while C2 A1 is kept as it is and from then on reads as
            // U+00A1, not as the syllable.
            if (lead <= 0xC1)
                EXPECT_EQ(ToHex(alone), ToHex(utf8)) << hex;
            else
                EXPECT_EQ(ToHex(alone), ToHex((const unsigned char *)syllable.data(), 2)) << hex;

            const std::string name = syllable + "\xb0\xa1";  // and 가, whose B0 leads no UTF-8 sequence
            std::tie(rc, hex) = DnToDer("cn=" + name);
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(ToHex(CommonNameValue(hex)), ToHex(EucKrToUtf8(name))) << hex;
        }
    EXPECT_EQ(count, 279);
}

TEST(DnToDer, UnknownLabelIsTracedAndSkipped) {
    // Capture has to begin before the call, since the trace goes straight to stderr. The label "l"
    // is one that rendering prints but this direction does not take, so such an attribute is lost
    // on the way back.
    testing::internal::CaptureStderr();
    auto [rc, hex] = DnToDer("l=Seoul,cn=Kim");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(hex, ToHex(Name({Atv(kCN, Tlv(0x0C, "Kim"))})));
    EXPECT_EQ(err, "pLine : l=Seoul\n");
}

TEST(DnToDer, AttributeLimit) {
    std::string text;
    // 24 countries need only 24 * 13 + 4 = 316 octets, so the refusal of a 25th comes from the
    // count and not from the size. The comma at the end adds no attribute.
    for (int i = 0; i < 24; i++) text += "c=kr,";
    EXPECT_EQ(DnToDer(text).first, 0);
    // Unknown labels take no place.
    EXPECT_EQ(DnToDer(text + "l=x,l=y,l=z").first, 0);
    EXPECT_EQ(DnToDer(text + "c=kr").first, -1);
    // The refused call must have released its memory too.
    EXPECT_EQ(certstate::TrackedBlocks(), 0);
}

TEST(DnToDer, NameThatDoesNotFitIsRefused) {
    // Seven values of 80 octets: over 512 octets of DER.
    ASSERT_EQ(ASN_Session_Init(), 0);
    Bytes value = Tlv(0x0C, std::string(80, 'v'));
    static unsigned char oid[] = {0x55, 0x04, 0x03};
    ASN_ATTRIBUTE attrs[7];
    ASN_RDN rdns[7];
    for (int i = 0; i < 7; i++) {
        attrs[i] = {3, oid, int(value.size()), value.data()};
        // The RDNs form a linked list over the array, and the attributes point into value and oid,
        // so these must all outlive the encode calls.
        rdns[i] = {i < 6 ? &rdns[i + 1] : nullptr, &attrs[i]};
    }
    ASN_NAME name{ASN_NAME_RDN_SEQUENCE, rdns};
    unsigned char area[ASN_DN_DER_MAX];
    // Starts at -1 so that the 0 expected after a failure must have been written by the call.
    int length = -1;
    EXPECT_NE(ASN_Name_Encode(&name, area, &length), 0);
    EXPECT_EQ(length, 0);
    rdns[4].next = nullptr;  // five fit
    EXPECT_EQ(ASN_Name_Encode(&name, area, &length), 0);
    // Each RDN has 2 octets of SET header, 2 of SEQUENCE header, 5 of OID and 82 of value, 91 in
    // all. Five make 455, which needs a 4-octet outer header, 459 together. Seven would make 641.
    EXPECT_EQ(length, 5 * (2 + 2 + 5 + 82) + 4);
    // A value that is not one DER element is not written into a Name.
    attrs[0].valueLength = 10;
    EXPECT_NE(ASN_Name_Encode(&name, area, &length), 0);
    ASN_Session_Term();
}

TEST(DnToDer, RoundTrip) {
    // Texts that come back unchanged. The doubled space survives because cn is written as
    // UTF8String; as PrintableString it would shrink to one.
    const char *texts[] = {
        "cn=Kim,ou=Unit,o=Org,c=KR",
        "cn=\xb1\xe8\xc3\xb6\xbc\xf6,ou=\xb0\xb3\xb9\xdf,o=\xc8\xb8\xbb\xe7,c=kr",  // 김철수, 개발, 회사
        "cn=A B  C,o=x.y-z",
    };
    for (const char *text : texts) {
        PX_BIN der{0, nullptr};
        ASSERT_EQ(PXAPI_CSP_DnToDer(&der, text), 0) << text;
        // Opened inside the loop and after the encoding, so it closes on each pass and the count
        // of open sessions ends at 0.
        Session s;
        auto [rc, back] = ToText(Bytes(der.data, der.data + der.length));
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(back, text);
        PXAPI_BIN_Reset(&der);
    }
    EXPECT_EQ(certstate::OpenSessions(), 0);
}

TEST(DnText, Utf8AndPrintableChecks) {
    const struct {
        const char *hex;
        // An empty value counts as UTF-8. The rows test both sides of the limits: ED 9F BF is
        // U+D7FF and passes, ED A0 80 is the first surrogate and fails; F4 8F BF BF is U+10FFFF
        // and passes, F4 90 80 80 lies one above and fails. B1 E8 is an EUC-KR syllable that
        // starts with a continuation octet.
        int utf8;
    } utf8[] = {{"", 1},
                {"41", 1},
                {"c3a9", 1},
                {"eab980", 1},
                {"f09f9880", 1},
                {"80", 0},
                {"c3", 0},
                {"e0a0", 0},
                {"fe", 0},
                {"ff", 0},
                {"c341", 0},
                {"b1e8", 0},
                // RFC 3629 only: no five- and six-octet forms, overlong forms, surrogates or
                // code points above U+10FFFF.
                {"f888808080", 0},
                {"fc8480808080", 0},
                {"c080", 0},
                {"c0a1", 0},
                {"c1bf", 0},
                {"e080bf", 0},
                {"f08fbfbf", 0},
                {"eda080", 0},
                {"edbfbf", 0},
                {"f4908080", 0},
                {"f5808080", 0},
                {"f7bfbfbf", 0},
                {"c2a1", 1},
                {"dfbf", 1},
                {"e0a080", 1},
                {"ed9fbf", 1},
                {"ee8080", 1},
                {"efbfbf", 1},
                {"f0908080", 1},
                {"f48fbfbf", 1}};
    for (const auto &c : utf8) {
        Bytes b = FromHex(c.hex);
        EXPECT_EQ(ASN_IsUTF8(b.data(), int(b.size())), c.utf8) << c.hex;
    }
    EXPECT_EQ(ASN_IsPrintable(""), 1);
    EXPECT_EQ(ASN_IsPrintable("Az09 '()+,-./:=?"), 1);
    // PrintableString has no "@", "_", "*", quotation mark or semicolon, and no octet above 7F.
    for (const char *bad : {"a@b", "a_b", "a*", "\xb1\xe8", "a\"", "a;"}) EXPECT_EQ(ASN_IsPrintable(bad), 0) << bad;
}
