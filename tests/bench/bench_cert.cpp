// Certificate decoding and name encoding against libcrypto doing the same
// work: PXAPI_CSP_GetCertInfo against d2i_X509 plus reading the fields the
// record holds, PXAPI_CSP_DnToDer against building the Name with
// X509_NAME_add_entry_by_txt and i2d_X509_NAME. Ends with the ratio lines.
#include <benchmark/benchmark.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "bench/bench_support.h"
#include "cert/asn_codec.h"
#include "cert/cert_info.h"
// GCC 12 sees overflows in the vector inserts of the builder that are not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#include "cert/cert_builder.h"
#pragma GCC diagnostic pop
#include "cert/dn.h"

using namespace certtest;
using support::FromHex;
using support::ToHex;

namespace {

// A personal signing certificate as Korean CAs issue them: UTF-8 names,
// a policy with CPS and notice, key identifiers, alternative name, CRL and
// OCSP pointers.
const Bytes &UserCertificate() {
    // The lambda runs once, on the first call, and the bytes live until the process ends. The
    // check at the start of main makes that call, so no timed loop pays for building the
    // certificate, and both decoders read the same buffer.
    static const Bytes der = [] {
        // One policy: its OID, then a SEQUENCE of two qualifiers, a CPS pointer as IA5String (tag
        // 0x16) and a user notice as BMPString (tag 0x1E, two bytes a character). The OID bytes 83
        // 1a give 3*128+26 = 410 and 8c 9a 44 give 12*16384+26*128+68 = 200004, so it reads
        // 1.2.410.200004.5.2.1.2. The check in main compares against that text, so the two must
        // change together.
        const Bytes policy = Seq(
            {Oid("2a831a8c9a4405020102"),
             Seq({Seq({Oid("2b06010505070201"), Tlv(0x16, "http://www.example.or.kr/cps.htm")}),
                  Seq({Oid("2b06010505070202"), Seq({Tlv(0x1E, FromHex("c774c778c99dc11c"))})})})});
        CertSpec spec;
        spec.serial = "1A2B3C4D";
        // Listed in encoding order, country first. NameText walks the entries backwards, so its
        // text starts with the CN and ends with the country.
        spec.subject = {{"C", "KR"},
                        {"O", "yessign", V_ASN1_UTF8STRING},
                        {"OU", "personal4IB", V_ASN1_UTF8STRING},
                        {"OU", "XYZ Bank", V_ASN1_UTF8STRING},
                        {"CN", "\xed\x99\x8d\xea\xb8\xb8\xeb\x8f\x99()0011234567890123", V_ASN1_UTF8STRING}};
        spec.issuer = {{"C", "kr"}, {"O", "yessign"}, {"OU", "AccreditedCA"}, {"CN", "yessignCA Class 2"}};
        // The policies go in as ready DER written in hex; the outer Seq around the policy is the
        // list that the extension value must be, even for a single entry.
        spec.exts = {
            {"keyUsage", "digitalSignature,nonRepudiation", false, true},
            {"2.5.29.32", ToHex(Seq({policy}).data(), Seq({policy}).size()), true},
            {"subjectKeyIdentifier", "hash"},
            {"authorityKeyIdentifier", "keyid:always"},
            {"subjectAltName", "email:hong@example.kr,DNS:hong.example.kr"},
            {"crlDistributionPoints", "URI:http://crl.example.or.kr/AccreditedCA/dp5p1.crl"},
            {"authorityInfoAccess", "OCSP;URI:http://ocsp.example.or.kr:4612,caIssuers;URI:http://ca.example/ca.der"},
            {"extendedKeyUsage", "clientAuth,emailProtection"},
        };
        return MakeCert(spec);
    }();
    return der;
}

// Points a PX_BIN at the cached certificate without copying it. The const_cast is there only
// because PX_BIN holds a non-const pointer. True means the call returned 0.
bool LibraryCertInfo(ASN_CERT_INFO &info) {
    const Bytes &der = UserCertificate();
    PX_BIN bin{int(der.size()), const_cast<unsigned char *>(der.data())};
    return PXAPI_CSP_GetCertInfo(&info, &bin) == 0;
}

// Writes lower-case hex and cuts at a whole byte when the field is too small. With width 9,
// (9-1)/2 = 4 bytes fit, giving 8 digits and the terminator at index 8. The width must be at least
// 1, or the subtraction wraps.
void Hex(char *field, size_t width, const unsigned char *bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    size_t n = std::min(count, (width - 1) / 2);
    for (size_t i = 0; i < n; ++i) {
        field[2 * i] = digits[bytes[i] >> 4];
        field[2 * i + 1] = digits[bytes[i] & 15];
    }
    field[2 * n] = '\0';
}

// Adds text at the end of what the field already holds and cuts what does not fit. The field must
// be terminated beforehand, since strlen finds the end. With width 8 and "abc" inside, 8-1-3 = 4
// more characters fit. The text itself needs no terminator.
void Append(char *field, size_t width, const char *text, size_t length) {
    size_t used = std::strlen(field);
    size_t n = std::min(length, width - 1 - used);
    std::memcpy(field + used, text, n);
    field[used + n] = '\0';
}
// Takes the width from sizeof, so the field must be a real array; a pointer would give the size of
// the pointer instead.
#define APPEND(field, text, length) Append((field), sizeof(field), (text), (length))

// A null string adds nothing. The length comes from the ASN.1 object, not from a terminator, and
// the bytes go in as stored, with no character set conversion.
void AppendString(char *field, size_t width, const ASN1_STRING *s) {
    if (s)
        Append(field, width, reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)), size_t(ASN1_STRING_length(s)));
}

// The last argument of OBJ_obj2txt asks for dotted digits even when libcrypto has a name for the
// OID. Its return value is the full length needed, which can exceed the buffer, so the length to
// copy is measured with strlen.
void AppendOid(char *field, size_t width, const ASN1_OBJECT *oid) {
    char text[128];
    int n = OBJ_obj2txt(text, sizeof text, oid, 1);
    if (n > 0) Append(field, width, text, std::strlen(text));
}

// The name from the last RDN to the first, labels in lower case, values escaped.
void NameText(char *field, size_t width, const X509_NAME *name) {
    // Append looks for the terminator, so the field has to be made empty first.
    field[0] = '\0';
    for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
        const X509_NAME_ENTRY *e = X509_NAME_get_entry(name, i);
        const char *label = OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)));
        char attr[256];
        size_t n = 0;
        // Stopping the label at 120 leaves the larger part of attr for the equals sign and the
        // value.
        for (const char *p = label; *p && n < 120; ++p) attr[n++] = char(std::tolower(static_cast<unsigned char>(*p)));
        attr[n++] = '=';
        const ASN1_STRING *v = X509_NAME_ENTRY_get_data(e);
        const unsigned char *d = ASN1_STRING_get0_data(v);
        // A round adds at most two characters, the backslash and the byte, so starting only below
        // 250 keeps n at 251 or less, inside the 256 bytes. A longer value is cut.
        for (int k = 0; k < ASN1_STRING_length(v) && n < 250; ++k) {
            // strchr also matches the terminator of the set when it is given a zero byte; the
            // second test keeps such a byte from being escaped. A value "a,b" becomes "a\,b".
            if (std::strchr(",+\"\\<>;", d[k]) && d[k]) attr[n++] = '\\';
            attr[n++] = char(d[k]);
        }
        if (field[0]) Append(field, width, ",", 1);
        Append(field, width, attr, n);
    }
}

// Gives the time in the zone of the process: the certificate's UTC fields go through timegm to a
// time_t and back through localtime_r. Midnight UTC thus reads 09:00:00 in a zone nine hours
// ahead. A time that cannot be parsed leaves the field empty.
void TimeText(char *field, size_t width, const ASN1_TIME *t) {
    struct tm tm {};
    field[0] = '\0';
    if (!ASN1_TIME_to_tm(t, &tm)) return;
    time_t when = timegm(&tm);
    struct tm local {};
    localtime_r(&when, &local);
    // The text takes 19 characters for a four-digit year, so the field needs at least 20 bytes;
    // strftime does not promise usable contents when the result does not fit.
    std::strftime(field, width, "%Y-%m-%d %H:%M:%S", &local);
}

// Joins the names with commas. The three accepted types all keep their text in the ia5 member of
// the union, so the type has to be tested before it is read. The alternative name of the test
// certificate gives its mail address, a comma and its DNS name.
void GeneralNames(char *field, size_t width, const GENERAL_NAMES *names) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
        if (i) Append(field, width, ",", 1);
        if (g->type == GEN_EMAIL || g->type == GEN_DNS || g->type == GEN_URI) AppendString(field, width, g->d.ia5);
    }
}

// What the record holds, read through libcrypto into the same record.
bool OpensslCertInfo(ASN_CERT_INFO &rec) {
    const Bytes &der = UserCertificate();
    // d2i_X509 moves the pointer it is given past the certificate, so it gets a copy.
    const unsigned char *p = der.data();
    X509 *x = d2i_X509(nullptr, &p, long(der.size()));
    if (x == nullptr) return false;
    // The Append calls below need terminated fields, and an extension that is absent must leave
    // its field empty; zeroing the record gives both.
    std::memset(&rec, 0, sizeof rec);
    // The encoded version counts from zero: a v3 certificate stores 2 and prints as "Version 3".
    std::snprintf(rec.szVersion, sizeof rec.szVersion, "Version %ld", X509_get_version(x) + 1);
    // Only a serial that fits 64 signed bits is printed, in decimal; a larger one leaves the field
    // empty.
    int64_t serial = 0;
    if (ASN1_INTEGER_get_int64(&serial, X509_get0_serialNumber(x)))
        std::snprintf(rec.szSerial, sizeof rec.szSerial, "%lld", static_cast<long long>(serial));
    const char *alg = OBJ_nid2ln(X509_get_signature_nid(x));
    APPEND(rec.szSignAlg, alg, std::strlen(alg));
    NameText(rec.szIssuerDN, sizeof rec.szIssuerDN, X509_get_issuer_name(x));
    NameText(rec.szSubjectDN, sizeof rec.szSubjectDN, X509_get_subject_name(x));
    TimeText(rec.szNotBefore, sizeof rec.szNotBefore, X509_get0_notBefore(x));
    TimeText(rec.szNotAfter, sizeof rec.szNotAfter, X509_get0_notAfter(x));

    // The get0 calls here and below lend pointers into x. They are not freed, and they are used
    // before X509_free.
    ASN1_OBJECT *keyAlg = nullptr;
    X509_PUBKEY_get0_param(&keyAlg, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(x));
    const char *keyAlgName = OBJ_nid2ln(OBJ_obj2nid(keyAlg));
    APPEND(rec.szPubKeyAlg, keyAlgName, std::strlen(keyAlgName));
    const ASN1_BIT_STRING *key = X509_get0_pubkey_bitstr(x);
    Hex(rec.szPublicKey, sizeof rec.szPublicKey, key->data, size_t(key->length));
    // Counts the whole content of the BIT STRING. For an RSA key that includes the DER around the
    // modulus and exponent, so the number is larger than the modulus size.
    rec.nPublicKeyBits = key->length * 8;
    const ASN1_BIT_STRING *sig = nullptr;
    X509_get0_signature(&sig, nullptr, x);
    Hex(rec.szSignature, sizeof rec.szSignature, sig->data, size_t(sig->length));

    // Runs in parallel with kBits: index i names the same usage in both, and the loop bound of 9
    // has to match both tables. The order here is the order in the output text.
    static const char *const kUsages[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                          "dataEncipherment", "keyAgreement",   "keyCertSign",
                                          "cRLSign",          "encipherOnly",   "decipherOnly"};
    static const uint32_t kBits[] = {KU_DIGITAL_SIGNATURE, KU_NON_REPUDIATION, KU_KEY_ENCIPHERMENT,
                                     KU_DATA_ENCIPHERMENT, KU_KEY_AGREEMENT,   KU_KEY_CERT_SIGN,
                                     KU_CRL_SIGN,          KU_ENCIPHER_ONLY,   KU_DECIPHER_ONLY};
    // Returns UINT32_MAX when the certificate has no key usage extension. Without the test in the
    // loop, that value would match every bit and list all nine names.
    const uint32_t usage = X509_get_key_usage(x);
    for (int i = 0; i < 9; ++i)
        if (usage != UINT32_MAX && (usage & kBits[i])) {
            if (rec.szKeyUsage[0]) APPEND(rec.szKeyUsage, ",", 1);
            APPEND(rec.szKeyUsage, kUsages[i], std::strlen(kUsages[i]));
        }

    // X509_get_ext_d2i decodes into a new structure that the caller must free, or returns null
    // when the extension is absent or cannot be decoded; each block below follows this pattern and
    // then leaves its field empty.
    if (auto *eku = static_cast<EXTENDED_KEY_USAGE *>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr))) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
            if (i) APPEND(rec.szExtKeyUsage, ",", 1);
            const char *name = OBJ_nid2sn(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i)));
            APPEND(rec.szExtKeyUsage, name, std::strlen(name));
        }
        EXTENDED_KEY_USAGE_free(eku);
    }
    if (auto *policies = static_cast<CERTIFICATEPOLICIES *>(
            X509_get_ext_d2i(x, NID_certificate_policies, nullptr, nullptr))) {
        for (int i = 0; i < sk_POLICYINFO_num(policies); ++i) {
            const POLICYINFO *info = sk_POLICYINFO_value(policies, i);
            if (i) APPEND(rec.szPolicyOID, ",", 1);
            AppendOid(rec.szPolicyOID, sizeof rec.szPolicyOID, info->policyid);
            // A policy without qualifiers has a null stack here, for which the count is -1, so the
            // loop does not run.
            for (int q = 0; q < sk_POLICYQUALINFO_num(info->qualifiers); ++q) {
                const POLICYQUALINFO *qual = sk_POLICYQUALINFO_value(info->qualifiers, q);
                // The qualifier OID tells which member of the union d is valid, so it is tested
                // before cpsuri or usernotice is touched. The explicit text of a notice is
                // optional and may be null.
                if (OBJ_obj2nid(qual->pqualid) == NID_id_qt_cps)
                    AppendString(rec.szPolicyCPS, sizeof rec.szPolicyCPS, qual->d.cpsuri);
                else if (OBJ_obj2nid(qual->pqualid) == NID_id_qt_unotice && qual->d.usernotice->exptext)
                    AppendString(rec.szPolicyNotice, sizeof rec.szPolicyNotice, qual->d.usernotice->exptext);
            }
        }
        CERTIFICATEPOLICIES_free(policies);
    }
    if (auto *aia = static_cast<AUTHORITY_INFO_ACCESS *>(X509_get_ext_d2i(x, NID_info_access, nullptr, nullptr))) {
        // Lists the URIs of all access methods in their stored order, so both the OCSP and the
        // caIssuers locations of the test certificate end up in the field.
        for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia); ++i) {
            const ACCESS_DESCRIPTION *ad = sk_ACCESS_DESCRIPTION_value(aia, i);
            if (i) APPEND(rec.szAuthInfoAccess, ",", 1);
            if (ad->location->type == GEN_URI)
                AppendString(rec.szAuthInfoAccess, sizeof rec.szAuthInfoAccess, ad->location->d.ia5);
        }
        AUTHORITY_INFO_ACCESS_free(aia);
    }
    if (auto *bc = static_cast<BASIC_CONSTRAINTS *>(X509_get_ext_d2i(x, NID_basic_constraints, nullptr, nullptr))) {
        std::snprintf(rec.szBasicConstraints, sizeof rec.szBasicConstraints, "%s", bc->ca ? "CA" : "EE");
        BASIC_CONSTRAINTS_free(bc);
    }
    if (auto *dps = static_cast<CRL_DIST_POINTS *>(
            X509_get_ext_d2i(x, NID_crl_distribution_points, nullptr, nullptr))) {
        for (int i = 0; i < sk_DIST_POINT_num(dps); ++i) {
            const DIST_POINT *dp = sk_DIST_POINT_value(dps, i);
            // The name of a distribution point is optional, and it is a union: type 0 is the full
            // name, a list of general names, the only form read here.
            if (dp->distpoint && dp->distpoint->type == 0)
                GeneralNames(rec.szCRLDistPoints, sizeof rec.szCRLDistPoints, dp->distpoint->name.fullname);
        }
        CRL_DIST_POINTS_free(dps);
    }
    if (auto *san = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr))) {
        GeneralNames(rec.szSubjectAltName, sizeof rec.szSubjectAltName, san);
        GENERAL_NAMES_free(san);
    }
    // Both key identifiers are lent by x and null when the extension is missing, so unlike the
    // decoded extensions above they must not be freed.
    if (const ASN1_OCTET_STRING *aki = X509_get0_authority_key_id(x))
        Hex(rec.szAuthKeyId, sizeof rec.szAuthKeyId, aki->data, size_t(aki->length));
    if (const ASN1_OCTET_STRING *ski = X509_get0_subject_key_id(x))
        Hex(rec.szSubjectKeyId, sizeof rec.szSubjectKeyId, ski->data, size_t(ski->length));
    X509_free(x);
    return true;
}

// Names as callers pass them: ASCII, and EUC-KR (which the library turns into
// UTF-8; libcrypto is handed the UTF-8 directly).
struct NameCase {
    const char *text;
    const char *c, *o, *ou1, *ou2, *cn;  // UTF-8 values for libcrypto, in encoding order
};
// The text runs from CN to country while the separate values run from country to CN, so the
// library has to reverse the order to give the same DER.
const NameCase kAscii = {"cn=Hong Gildong()0011234567890123,ou=XYZ Bank,ou=personal4IB,o=yessign,c=kr",
                         "kr",
                         "yessign",
                         "personal4IB",
                         "XYZ Bank",
                         "Hong Gildong()0011234567890123"};
// The three syllables of the CN take 6 bytes here and 9 in the UTF-8 value below. The parenthesis
// after them also ends the last hex escape; a digit in its place would be read as part of it.
const NameCase kEucKr = {"cn=\xc8\xab\xb1\xe6\xb5\xbf()0011234567890123,ou=XYZ Bank,ou=personal4IB,o=yessign,c=kr",
                         "kr",
                         "yessign",
                         "personal4IB",
                         "XYZ Bank",
                         "\xed\x99\x8d\xea\xb8\xb8\xeb\x8f\x99()0011234567890123"};

// Copies the DER into the caller's buffer, then releases the library's. There is no size argument,
// so out must hold the whole name; the callers pass 512 bytes.
bool LibraryDnToDer(const NameCase &n, unsigned char *out, int *length) {
    PX_BIN der{0, nullptr};
    if (PXAPI_CSP_DnToDer(&der, n.text) != 0 || der.length <= 0) return false;
    std::memcpy(out, der.data, size_t(der.length));
    *length = der.length;
    // Has to follow the copy, as der.data is gone afterwards.
    PXAPI_BIN_Reset(&der);
    return true;
}

bool OpensslDnToDer(const NameCase &n, unsigned char *out, int *length) {
    X509_NAME *name = X509_NAME_new();
    // The two -1 arguments take the length from the terminator and append at the end; the 0 starts
    // a new RDN for each entry. The order of the calls is therefore the order in the DER.
    auto add = [&](const char *field, int type, const char *value) {
        return X509_NAME_add_entry_by_txt(name, field, type, reinterpret_cast<const unsigned char *>(value), -1, -1,
                                          0) == 1;
    };
    // The string types are part of the encoding: with another type for the country or the other
    // values, the byte comparison in main would fail. The chain stops at the first entry that
    // cannot be added.
    bool ok = name && add("C", V_ASN1_PRINTABLESTRING, n.c) && add("O", V_ASN1_UTF8STRING, n.o) &&
              add("OU", V_ASN1_UTF8STRING, n.ou1) && add("OU", V_ASN1_UTF8STRING, n.ou2) &&
              add("CN", V_ASN1_UTF8STRING, n.cn);
    // i2d_X509_NAME advances the pointer it writes through, so it works on a copy of out.
    unsigned char *p = out;
    if (ok) *length = i2d_X509_NAME(name, &p);
    X509_NAME_free(name);
    return ok && *length > 0;
}

// The return leaves the loop as soon as a call fails, so a failure is reported as an error and not
// as a time.
void BM_GetCertInfo(benchmark::State &state) {
    ASN_CERT_INFO info;
    for (auto _ : state)
        if (!LibraryCertInfo(info)) return state.SkipWithError("GetCertInfo failed");
}

void BM_OpensslCertInfo(benchmark::State &state) {
    ASN_CERT_INFO info;
    for (auto _ : state)
        if (!OpensslCertInfo(info)) return state.SkipWithError("d2i_X509 failed");
}

// Parse and free alone. Set against BM_OpensslCertInfo, it shows how much of that time goes into
// reading the fields.
void BM_D2iX509Only(benchmark::State &state) {
    const Bytes &der = UserCertificate();
    for (auto _ : state) {
        const unsigned char *p = der.data();
        X509 *x = d2i_X509(nullptr, &p, long(der.size()));
        if (x == nullptr) return state.SkipWithError("d2i_X509 failed");
        X509_free(x);
    }
}

// Shared by the cold and the warm variant, which differ only in the session around it and the name
// of the ratio. Each side fills its own record.
void PairedCertInfo(benchmark::State &state, const char *name) {
    ASN_CERT_INFO a, b;
    bench::Paired(
        state, name, 8, [&] { return LibraryCertInfo(a); }, [&] { return OpensslCertInfo(b); });
}

// The case is passed by pointer and used only when the benchmarks run, well after registration, so
// it must point at something lasting such as kAscii or kEucKr.
void BM_PairedDnToDer(benchmark::State &state, const NameCase *n, const char *name) {
    unsigned char a[512], b[512];
    int la = 0, lb = 0;
    bench::Paired(
        state, name, 16, [&] { return LibraryDnToDer(*n, a, &la); }, [&] { return OpensslDnToDer(*n, b, &lb); });
}

void BM_PairedCertInfo(benchmark::State &state) { PairedCertInfo(state, "certinfo_vs_d2i_x509_fields"); }

// The same with the codec context held open around the calls, as a caller
// that keeps a codec session would see it: what the per-call build of the
// type tree costs.
void BM_PairedCertInfoWarm(benchmark::State &state) {
    ASN_Session_Init();
    PairedCertInfo(state, "certinfo_warm_vs_d2i_x509_fields");
    ASN_Session_Term();
}

// The ASCII name again, with the session opened before the paired runs and closed after them, so
// that neither call is part of the timing.
void BM_PairedDnToDerWarm(benchmark::State &state) {
    ASN_Session_Init();
    unsigned char a[512], b[512];
    int la = 0, lb = 0;
    bench::Paired(
        state, "dntoder_ascii_warm_vs_x509_name", 16, [&] { return LibraryDnToDer(kAscii, a, &la); },
        [&] { return OpensslDnToDer(kAscii, b, &lb); });
    ASN_Session_Term();
}

}  // namespace

int main(int argc, char **argv) {
    // Both sides must produce what is compared before anything is timed.
    ASN_CERT_INFO a, b;
    // The two decoders run first, so both records are filled before any field is compared. The
    // policy is also held against a fixed text, which catches both sides being wrong in the same
    // way.
    if (!LibraryCertInfo(a) || !OpensslCertInfo(b) || std::strcmp(a.szPolicyOID, "1.2.410.200004.5.2.1.2") != 0 ||
        std::strcmp(a.szSubjectKeyId, b.szSubjectKeyId) != 0 || std::strcmp(a.szPublicKey, b.szPublicKey) != 0 ||
        std::strcmp(b.szPolicyOID, a.szPolicyOID) != 0 || a.szCRLDistPoints[0] == '\0' ||
        b.szSubjectAltName[0] == '\0') {
        std::fprintf(stderr, "bench_cert: the two decoders disagree\n");
        return 1;
    }
    for (const NameCase *n : {&kAscii, &kEucKr}) {
        unsigned char x[512], y[512];
        int lx = 0, ly = 0;
        // Lengths are compared before the bytes, so memcmp reads only what both sides wrote.
        if (!LibraryDnToDer(*n, x, &lx) || !OpensslDnToDer(*n, y, &ly) || lx != ly || std::memcmp(x, y, size_t(lx))) {
            std::fprintf(stderr, "bench_cert: the two names differ (%s)\n", n->text);
            return 1;
        }
    }

    bench::Initialize(argc, argv);
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("GetCertInfo", BM_GetCertInfo)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("OpensslCertInfo", BM_OpensslCertInfo)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("D2iX509Only", BM_D2iX509Only)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("PairedCertInfo", BM_PairedCertInfo)->Unit(benchmark::kMicrosecond)->MinTime(2);
    RegisterBenchmark("PairedDnToDerAscii", BM_PairedDnToDer, &kAscii, "dntoder_ascii_vs_x509_name")
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1);
    RegisterBenchmark("PairedDnToDerEucKr", BM_PairedDnToDer, &kEucKr, "dntoder_euckr_vs_x509_name")
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1);
    RegisterBenchmark("PairedCertInfoWarm", BM_PairedCertInfoWarm)->Unit(benchmark::kMicrosecond)->MinTime(1);
    RegisterBenchmark("PairedDnToDerWarm", BM_PairedDnToDerWarm)->Unit(benchmark::kMicrosecond)->MinTime(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the benchmarks have run and shut down, so that the ratio lines stand below the
    // result table.
    bench::PrintRatios();
    return 0;
}
