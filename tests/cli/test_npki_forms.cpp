// reviv import run as a program on SoftHSM2 with each form of key file and
// certificate, a Hangul password set on Windows, and damaged files. ./run's
// memcheck stage runs this test with the tool under valgrind
// (REVIV_TOOL_WRAPPER): the readers of outside files hand OpenSSL objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "npki/npki_forms.h"
#include "npki/npki_vectors.h"
#include "run_tool.h"
#include "support/softhsm_fixture.h"

using namespace npkitest;

namespace {

Vectors *g_v = nullptr;
std::vector<KeyForm> *g_forms = nullptr;

class NpkiFiles : public ::testing::Environment {
public:
    void SetUp() override {
        g_v = new Vectors;
        MakeVectors(*g_v);
        g_forms = new std::vector<KeyForm>(MakeKeyForms(*g_v));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(g_v->dir, ec);
        delete g_forms;
        delete g_v;
    }
};
const auto *const g_files = ::testing::AddGlobalTestEnvironment(new NpkiFiles);

// reviv import of args on the token; the password line first when there is one.
ToolResult Import(std::vector<std::string> args, const std::string *password) {
    args.insert(args.begin(), {"import", "--module", softhsm::kModule, "--pin-stdin"});
    if (password != nullptr) args.insert(args.begin() + 1, "--password-stdin");
    return RunTool(args, (password ? *password + "\n" : std::string()) + softhsm::kPin + "\n");
}

class NpkiKeyForms : public softhsm::SoftHsmTest, public ::testing::WithParamInterface<size_t> {};

// Each form with the certificate in DER and in PEM; the encrypted ones with
// the password, the others without one asked (no terminal: asking would fail).
TEST_P(NpkiKeyForms, ImportsAndSigns) {
    const KeyForm &form = g_forms->at(GetParam());
    SCOPED_TRACE(form.name);
    const fs::path key = g_v->dir / ("form-" + std::to_string(GetParam()));
    WriteAll(key, form.file);
    const fs::path certPem = g_v->dir / "signCert.pem";
    WriteAll(certPem, Pem("CERTIFICATE", g_v->signCert));
    const std::string password = kPassword;
    const ToolResult r = Import({"--cert", certPem.string(), "--key", key.string()},
                                form.encrypted ? &password : nullptr);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("a signature made with the stored key verifies"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("the key carries no random value") == std::string::npos, form.random) << r.out;
    EXPECT_EQ(r.out.find("opened with the password's"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(EachForm, NpkiKeyForms, ::testing::Range<size_t>(0, 13));

class NpkiBadFiles : public softhsm::SoftHsmTest {};

// A password set on Korean Windows: the CP949 bytes; typed on a UTF-8 terminal.
TEST_F(NpkiBadFiles, HangulPasswordSetOnWindowsOpensTheFolder) {
    TestContext t;
    const fs::path folder = g_v->dir / "hangul" / "cn=Hangul";
    WriteAll(folder / "signCert.der", g_v->signCert);
    WriteAll(folder / "signPri.key",
             SeedKeyFile(t.ctx, kSeedCbcWithSha1, g_v->signPkcs8, Text(kHangulCp949).c_str(), 2048));
    const std::string typed = Text(kHangulUtf8);
    const ToolResult r = Import({folder.string()}, &typed);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("signPri.key opened with the password's CP949 bytes (Korean Windows software encrypts with "
                         "those), not the UTF-8 typed\n"),
              std::string::npos)
        << r.out;
    // Another Hangul password is wrong in both forms.
    const std::string other = "\xEB\xB9\x84\xEB\xB0\x80";
    const ToolResult wrong = Import({folder.string()}, &other);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("wrong password for signPri.key"), std::string::npos) << wrong.err;
}

// Cut and damaged files: refused with the file's name before the token is
// written to; the tool frees each OpenSSL object once (memcheck).
TEST_F(NpkiBadFiles, CutFilesAreRefusedByName) {
    const Vectors &v = *g_v;
    const fs::path dir = g_v->dir / "bad";
    const std::string password = kPassword;
    struct {
        const char *name;
        Bytes cert, key;
        const char *words;
    } folders[] = {
        {"signCert.der cut short", Bytes(v.signCert.begin(), v.signCert.end() - 30), v.seedCbc,
         "signCert.der: not a DER certificate"},
        {"signCert.der of three octets", Bytes{0x30, 0x82, 0x05}, v.seedCbc, "signCert.der: not a DER certificate"},
        {"signPri.key cut short", v.signCert, Bytes(v.seedCbc.begin(), v.seedCbc.end() - 5),
         "signPri.key: the key file is damaged"},
        {"signPri.key empty", v.signCert, {}, "signPri.key is empty: it holds no key"},
    };
    for (const auto &c : folders) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        WriteAll(folder / "signCert.der", c.cert);
        WriteAll(folder / "signPri.key", c.key);
        const ToolResult r = Import({folder.string()}, &password);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        // import --list reads the certificate too, and shows its problem.
        const ToolResult list = RunTool({"import", "--list", folder.string()});
        EXPECT_EQ(list.status, 0) << list.out << list.err;
        if (c.cert.size() != v.signCert.size())
            EXPECT_NE(list.out.find("problem signCert.der: not a DER certificate"), std::string::npos) << list.out;
    }
    const fs::path cutPfx = dir / "cut.pfx";
    WriteAll(cutPfx, Bytes(v.pfxClassic.begin(), v.pfxClassic.end() - 40));
    const ToolResult pfx = Import({cutPfx.string()}, &password);
    EXPECT_EQ(pfx.status, 1) << pfx.out << pfx.err;
    EXPECT_NE(pfx.err.find("the PKCS#12 file is damaged"), std::string::npos) << pfx.err;
}

}  // namespace
