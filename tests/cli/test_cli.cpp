// reviv certinfo --json against what libcrypto reads from the same files.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "cert/cert_builder.h"

using namespace certtest;
using support::ToHex;

namespace {

// Flat JSON object of strings and integers, as the tool writes it.
std::map<std::string, std::string> ParseLine(const std::string &line) {
    std::map<std::string, std::string> out;
    // Skips the opening brace. An empty line fails the loop's first test and gives an empty map,
    // so later lookups yield empty strings.
    size_t i = 1;
    // On entry i stands on the opening quote, on return just past the closing one. A backslash is
    // dropped and the character after it kept as it is, so an escaped quote comes back whole, but
    // \n would come back as the letter n.
    auto readString = [&](std::string &s) {
        s.clear();
        for (i++; i < line.size() && line[i] != '"'; i++) {
            if (line[i] == '\\') i++;
            s += line[i];
        }
        i++;
    };
    while (i < line.size() && line[i] == '"') {
        std::string key, value;
        readString(key);
        i++;  // ':'
        // A bare number is kept as its digits, which is why the tests compare result with "0" and
        // not with an integer.
        if (line[i] == '"')
            readString(value);
        else
            while (i < line.size() && line[i] != ',' && line[i] != '}') value += line[i++];
        out[key] = value;
        if (line[i] == ',') i++;
    }
    return out;
}

// The arguments go through the shell unquoted, so paths must hold no spaces. status is what pclose
// returns, a wait status and not the exit code: exit code 1 arrives as 256 on Linux, so callers
// only tell zero from non-zero. It is -1 when popen fails.
std::string RunTool(const std::string &args, int &status) {
    std::string cmd = std::string(REVIV_TEST_BINARY_DIR) + "/reviv certinfo " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf{};
    size_t n;
    while (p && (n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    status = p ? pclose(p) : -1;
    return out;
}

// Works out the text expected from the tool: t is cut to its minute, seconds is added, and the sum
// is shown in the process's time zone. In Seoul, 00:00:30 UTC with seconds 59 gives 09:00:59.
std::string LocalText(const ASN1_TIME *t, int seconds) {
    struct tm tm = {};
    ASN1_TIME_to_tm(t, &tm);
    tm.tm_sec = 0;
    time_t instant = timegm(&tm) + seconds;
    struct tm local;
    localtime_r(&instant, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The destructor also runs when a failed ASSERT leaves the test early, so the files go with it.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/reviv-cli-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(CertInfoTool, JsonAgreesWithLibcrypto) {
    // Set before the tool starts, because the child inherits TZ; tzset makes localtime_r in
    // LocalText use the same zone.
    setenv("TZ", "Asia/Seoul", 1);
    tzset();
    std::vector<CertSpec> specs(3);
    specs[0].subject = {
        {"C", "KR"}, {"O", "\xed\x9a\x8c\xec\x82\xac", V_ASN1_UTF8STRING}, {"CN", "\xea\xb9\x80", V_ASN1_UTF8STRING}};
    specs[0].exts = {{"keyUsage", "digitalSignature,nonRepudiation"},
                     {"subjectKeyIdentifier", "hash"},
                     {"basicConstraints", "CA:TRUE,pathlen:3"}};
    // -2147483647 here and 2147483647 in the next certificate lie at the two ends of the signed
    // 32-bit range, so a serial read as unsigned or cut short would differ.
    specs[1].serial = "-7FFFFFFF";
    specs[1].version = 0;
    specs[1].notBefore = "510101000000Z";  // 50 reads as 2050 here, 1950 in libcrypto
    specs[2].serial = "7FFFFFFF";
    specs[2].exts = {{"keyUsage", "keyEncipherment"}};
    TempDir dir;
    std::string args = "--json";
    std::vector<Bytes> ders;
    for (size_t k = 0; k < specs.size(); k++) {
        ders.push_back(MakeCert(specs[k]));
        auto file = dir.path / ("c" + std::to_string(k) + ".der");
        std::ofstream(file, std::ios::binary).write((const char *)ders[k].data(), std::streamsize(ders[k].size()));
        // One run takes all the files, and the loop below expects one output line for each, in
        // argument order.
        args += " " + file.string();
    }
    int status = 0;
    std::string out = RunTool(args, status);
    EXPECT_EQ(status, 0);
    std::istringstream lines(out);
    std::string line;
    for (size_t k = 0; k < specs.size(); k++) {
        ASSERT_TRUE(std::getline(lines, line));
        auto j = ParseLine(line);
        // d2i_X509 moves the pointer it is given past what it read, so it gets a copy.
        const unsigned char *p = ders[k].data();
        X509 *x = d2i_X509(nullptr, &p, long(ders[k].size()));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(j["result"], "0");
        // The encoded version counts from zero: a stored 2 is shown as Version 3.
        EXPECT_EQ(j["szVersion"], "Version " + std::to_string(X509_get_version(x) + 1));
        EXPECT_EQ(j["szSerial"], std::to_string(ASN1_INTEGER_get(X509_get0_serialNumber(x))));
        const ASN1_BIT_STRING *key = X509_get0_pubkey_bitstr(x);
        // Counts the whole content of the key's BIT STRING, encoding included, and not the nominal
        // key size.
        EXPECT_EQ(j["nPublicKeyBits"], std::to_string(key->length * 8));
        EXPECT_EQ(j["szPublicKey"], ToHex(key->data, size_t(key->length)));
        const ASN1_BIT_STRING *sig = nullptr;
        X509_get0_signature(&sig, nullptr, x);
        EXPECT_EQ(j["szSignature"], ToHex(sig->data, size_t(sig->length)));
        EXPECT_EQ(j["szNotBefore"], LocalText(X509_get0_notBefore(x), 0));
        EXPECT_EQ(j["szNotAfter"], LocalText(X509_get0_notAfter(x), 59));
        char sigAlg[80];
        // With 0 as the last argument libcrypto writes the algorithm's name if it knows one, and
        // the dotted number otherwise.
        OBJ_obj2txt(sigAlg, sizeof sigAlg, X509_get0_tbs_sigalg(x)->algorithm, 0);
        EXPECT_EQ(j["szSignAlg"], sigAlg);
        // The subject in libcrypto's one-line form, reversed and lowercase, is ours.
        std::string subject;
        X509_NAME *name = X509_get_subject_name(x);
        for (int e = 0; e < X509_NAME_entry_count(name); e++) {
            X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, e);
            unsigned char *utf8 = nullptr;
            int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
            std::string label = OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
            for (auto &c : label) c = char(std::tolower(c));
            std::string part = label + "=" + std::string((char *)utf8, size_t(n));
            // Each part goes in front of the earlier ones, so C, O, CN in the certificate become
            // cn=...,o=...,c=KR.
            subject = subject.empty() ? part : part + "," + subject;
            OPENSSL_free(utf8);
        }
        EXPECT_EQ(j["szSubjectDN"], subject);
        // Null when the certificate has no such extension, so it is tested before its bytes are
        // read.
        const ASN1_OCTET_STRING *skid = X509_get0_subject_key_id(x);
        EXPECT_EQ(j["szSubjectKeyId"], skid ? ToHex(skid->data, size_t(skid->length)) : "");
        // Without a keyUsage extension libcrypto returns UINT32_MAX, which has every bit set. The
        // checks below rule that value out first, or a missing extension would count as granting
        // both usages.
        uint32_t usage = X509_get_key_usage(x);
        EXPECT_EQ(j["szKeyUsage"].find("digitalSignature") != std::string::npos,
                  usage != UINT32_MAX && (usage & KU_DIGITAL_SIGNATURE));
        EXPECT_EQ(j["szKeyUsage"].find("keyEncipherment") != std::string::npos,
                  usage != UINT32_MAX && (usage & KU_KEY_ENCIPHERMENT));
        X509_free(x);
    }
    EXPECT_FALSE(std::getline(lines, line));
}

TEST(CertInfoTool, PemAndFailures) {
    TempDir dir;
    Bytes der = MakeCert(CertSpec{});
    const unsigned char *p = der.data();
    X509 *x = d2i_X509(nullptr, &p, long(der.size()));
    auto pem = dir.path / "c.pem";
    FILE *f = fopen(pem.c_str(), "w");
    PEM_write_X509(f, x);
    fclose(f);
    X509_free(x);
    auto bad = dir.path / "bad.der";
    std::ofstream(bad, std::ios::binary) << "\x31\x00";
    int status = 0;
    // A good and a bad file in one run: the good one must still be reported in full, while the
    // exit status tells of the bad one.
    std::string out = RunTool("--json " + pem.string() + " " + bad.string(), status);
    EXPECT_NE(status, 0);
    std::istringstream lines(out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(ParseLine(first)["szSubjectDN"], "cn=Kim");
    // Compared as raw text and not through ParseLine, which pins the order of the keys and the
    // wording too.
    EXPECT_EQ(second, "{\"file\":\"" + bad.string() +
                          "\",\"result\":18001,\"error\":\"ASN_CERT_ERR_INPUT: not a usable certificate\"}");
    // The text form names the result as the token commands name theirs.
    out = RunTool(bad.string(), status);
    EXPECT_EQ(out, bad.string() + ": result 18001 (0x4651) ASN_CERT_ERR_INPUT: not a usable certificate\n");
    // The text form names every field too.
    out = RunTool(pem.string(), status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("  szSubjectDN        cn=Kim\n"), std::string::npos) << out;
}

TEST(CertInfoTool, KoreanTextsBecomeUtf8) {
    TempDir dir;
    CertSpec spec;
    spec.subject = {{"CN", "\xb1\xe8\xff", V_ASN1_T61STRING}};  // EUC-KR 김, then a byte that is no character
    spec.exts = {{"basicConstraints", "CA:FALSE"}};
    Bytes der = MakeCert(spec);
    auto file = dir.path / "k.der";
    std::ofstream(file, std::ios::binary).write((const char *)der.data(), std::streamsize(der.size()));
    int status = 0;
    auto j = ParseLine(RunTool("--json " + file.string(), status));
    // The bytes B1 E8 become 김, and the stray FF becomes U+FFFD (EF BF BD in UTF-8) instead of
    // spoiling the whole name.
    EXPECT_EQ(j["szSubjectDN"], "cn=\xea\xb9\x80\xef\xbf\xbd");
    EXPECT_EQ(j["szBasicConstraints"],
              "\xec\xa3\xbc\xec\xb2\xb4\xec\xa2\x85\xeb\xa5\x98=\xea\xb0\x80\xec\x9e\x85\xec\x9e\x90 "
              "\xec\x9d\xb8\xec\xa6\x9d\xec\x84\x9c");  // 주체종류=가입자 인증서
}
