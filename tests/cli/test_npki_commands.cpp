// reviv import and reviv identify run as programs on SoftHSM2: an NPKI
// folder and a PKCS#12 file onto the token, the identity check, and every bad
// input with the token left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "npki/npki_vectors.h"
#include "reviv.h"
#include "rudoz.h"
#include "run_tool.h"
#include "support/hex.h"
#include "support/softhsm_fixture.h"

using namespace npkitest;

namespace {

class NpkiCommands : public softhsm::SoftHsmTest {
protected:
    static void SetUpTestSuite() {
        v = new Vectors;
        MakeVectors(*v);
        folder = v->dir / "NPKI" / "yessign" / "USER" / "cn=홍길동()0001234567890123";
        WriteAll(folder / "signCert.der", v->signCert);
        WriteAll(folder / "signPri.key", v->seedCbcWithSha1);
        WriteAll(folder / "kmCert.der", v->kmCert);
        WriteAll(folder / "kmPri.key", v->kmSeedCbc);
        WriteAll(v->dir / "bank.pfx", v->pfxClassic);
        WriteAll(v->dir / "other.key", v->otherSeedCbc);
        WriteAll(v->dir / "cut.key", Bytes(v->seedCbc.begin(), v->seedCbc.end() - 7));
        WriteAll(v->dir / "signCert.der", v->signCert);
        WriteAll(v->dir / "otherCert.der", v->otherCert);
        WriteAll(v->dir / "plainCert.der", v->plainCert);
        WriteAll(v->dir / "modern.pfx", v->pfxModern);
        WriteAll(v->dir / "seed.key", v->seedCbc);
        WriteAll(v->dir / "pbes2-random.key", v->pbes2SeedRandom);
        WriteAll(v->dir / "pbes2-aes.key", v->pbes2Aes);
        WriteAll(v->dir / "mismatch" / "signCert.der", v->signCert);
        WriteAll(v->dir / "mismatch" / "signPri.key", v->otherSeedCbc);
        WriteAll(v->dir / "cut.pfx", Bytes(v->pfxClassic.begin(), v->pfxClassic.end() - 40));
        TestContext t;
        WriteAll(v->dir / "unknown.key", SeedKeyFile(t.ctx, "1.2.410.200004.1.99", v->signPkcs8, kPassword, 16));
        WriteAll(v->dir / "marks" / "empty" / "signCert.der", v->signCert);
        WriteAll(v->dir / "marks" / "empty" / "signPri.key", {});
        WriteAll(v->dir / "marks" / "expired" / "signCert.der", Expired(v->signCert));
        WriteAll(v->dir / "marks" / "expired" / "signPri.key", v->seedCbc);
    }
    // cert as the CA issued it, but with a validity that ended yesterday.
    static Bytes Expired(const Bytes &cert) {
        X509Ptr x = ReadCert(cert);
        PkeyPtr ca = ReadKey(v->dir / "ca.pem");
        EXPECT_TRUE(x && ca);
        X509_gmtime_adj(X509_getm_notBefore(x.get()), -2 * 86400);
        X509_gmtime_adj(X509_getm_notAfter(x.get()), -86400);
        EXPECT_GT(X509_sign(x.get(), ca.get(), EVP_sha256()), 0);
        return Der<X509>(x.get(), i2d_X509);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(v->dir, ec);
        delete v;
    }
    void TearDown() override {
        PXAPI_HSM_UnloadHSM();
        softhsm::SoftHsmTest::TearDown();
    }

    static ToolResult Import(std::vector<std::string> args, const std::string &password = kPassword) {
        args.insert(args.begin(), {"import", "--module", softhsm::kModule, "--password-stdin", "--pin-stdin"});
        return RunTool(args, password + "\n" + softhsm::kPin + "\n");
    }
    static ToolResult Identify(const std::string &name, const std::string &idn) {
        return RunTool({"identify", "--module", softhsm::kModule, "--pin-stdin", "--idn-stdin", "--dn", name},
                       std::string(softhsm::kPin) + "\n" + idn + "\n");
    }
    // The token's objects, as pkcs11-tool counts them.
    size_t ObjectCount() { return ObjectCount(token()); }
    static size_t ObjectCount(const softhsm::Token &token, const char *label = softhsm::kLabel) {
        auto r = token.pkcs11_tool({"--login", "--pin", softhsm::kPin, "--list-objects"}, label);
        EXPECT_EQ(r.status, 0) << r.output;
        // One line at the margin per object, its attributes indented below it.
        size_t n = 0;
        for (size_t at = 0; at < r.output.size(); at = r.output.find('\n', at) + 1) {
            if (r.output[at] != ' ' && r.output[at] != '\n') ++n;
            if (r.output.find('\n', at) == std::string::npos) break;
        }
        return n;
    }
    // The display names of the token, by the library in this process.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        EXPECT_EQ(PXAPI_HSM_LoadHSM(softhsm::kModule), 0);
        EXPECT_EQ(PXAPI_HSM_Open(), 0);
        EXPECT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);
        auto list = std::make_unique<HSM_DN_LIST>();
        EXPECT_EQ(PXAPI_HSM_GetDnList(list.get()), 0);
        for (int i = 0; i < list->count; ++i) out.push_back(list->items[i].name);
        return out;
    }

    static Vectors *v;
    static fs::path folder;
};
Vectors *NpkiCommands::v = nullptr;
fs::path NpkiCommands::folder;

TEST_F(NpkiCommands, FolderImportsListsSignsAndIdentifies) {
    const ToolResult r = Import({folder.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("the random value, the key-management certificate and keys"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a signature made with the stored key verifies"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the key is now on token 'test'; the files in " + folder.string() + " are unchanged"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadAll(folder / "signPri.key"), v->seedCbcWithSha1);
    EXPECT_EQ(ObjectCount(), 7u);

    // The list joins the two pairs when the token finds the key-management
    // certificate first; SoftHSM2 finds objects in no fixed order.
    const std::vector<std::string> names = Names();
    ASSERT_TRUE(names.size() == 1 || names.size() == 2) << names.size();
    PX_BIN random{0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GetData(names[0].c_str(), "random", &random), 0);
    EXPECT_EQ(support::ToHex(random.data, 20), support::ToHex(kRandom, sizeof kRandom));
    PX_free(random.data);
    PXAPI_HSM_UnloadHSM();

    // The name as the tool prints it: UTF-8 here.
    const size_t at = r.out.find("listed as ");
    ASSERT_NE(at, std::string::npos);
    const std::string shown = r.out.substr(at + 10, r.out.find('\n', at) - at - 10);
    const ToolResult right = Identify(shown, kIdn);
    EXPECT_EQ(right.status, 0) << right.out << right.err;
    EXPECT_EQ(right.out, "the identity number matches the certificate\n");
    const ToolResult dashed = Identify(shown, "800101-1234567");
    EXPECT_EQ(dashed.status, 0) << dashed.out << dashed.err;
    const ToolResult wrong = Identify(shown, "8001011234568");
    EXPECT_EQ(wrong.status, 1) << wrong.out << wrong.err;
    EXPECT_EQ(wrong.out, "the identity number does not match the certificate\n");
    const ToolResult letters = Identify(shown, "80010112345x7");
    EXPECT_EQ(letters.status, 1);
    EXPECT_NE(letters.err.find("digits only"), std::string::npos) << letters.err;

    // Once more: refused, then replaced.
    const ToolResult again = Import({folder.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already holds this certificate"), std::string::npos) << again.err;
    const ToolResult replaced = Import({"--replace", folder.string()});
    EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
    EXPECT_NE(replaced.out.find("deleted the objects of"), std::string::npos) << replaced.out;
    EXPECT_EQ(ObjectCount(), 7u);
}

TEST_F(NpkiCommands, Pkcs12FileImports) {
    const ToolResult r = Import({(v->dir / "bank.pfx").string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("stored the signing certificate, private key and public key, the random value\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ObjectCount(), 4u);
}

// Every bad input: its message, and nothing on the token.
TEST_F(NpkiCommands, BadInputsLeaveTheTokenEmpty) {
    const std::string dir = v->dir.string();
    struct {
        std::vector<std::string> args;
        std::string password, message;
    } cases[] = {
        {{folder.string()}, "qwer1234?", "wrong password for signPri.key"},
        {{dir + "/bank.pfx"}, "", "wrong password for " + dir + "/bank.pfx"},
        {{"--cert", dir + "/signCert.der", "--key", dir + "/cut.key"}, kPassword, "is damaged"},
        {{"--cert", dir + "/signCert.der", "--key", dir + "/other.key"},
         kPassword,
         dir + "/other.key does not belong to " + dir + "/signCert.der"},
        {{"--cert", dir + "/otherCert.der", "--key", dir + "/other.key"}, kPassword, "has no subject key identifier"},
        {{dir + "/nothing-here"}, kPassword, "nothing-here"},
        {{dir + "/mismatch"}, kPassword, "signPri.key does not belong to signCert.der"},
        {{"--cert", dir + "/signCert.der", "--key", dir + "/unknown.key"}, kPassword, "1.2.410.200004.1.99"},
        {{dir + "/cut.pfx"}, kPassword, "cut.pfx"},
        // Each its own words, not those of a damaged PKCS#12 file or a missing file.
        {{dir + "/signCert.der"},
         kPassword,
         dir + "/signCert.der is a certificate, not a PKCS#12 file: give its folder, or --cert with its key file as "
               "--key"},
        {{(v->dir / "NPKI" / "yessign" / "USER").string()},
         kPassword,
         "reviv import: " + (v->dir / "NPKI" / "yessign" / "USER").string() +
             " is not a certificate folder; it holds 1 certificate folder, import one of them:\n  " + folder.string() +
             "\n"},
        {{dir + "/marks/empty"}, kPassword, "signPri.key is empty: it holds no key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const ToolResult r = Import(c.args, c.password);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was stored"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ObjectCount(), 0u);
}

// A token whose store is read-only (its folder mounted so, in a mount
// namespace of the tool's own): the module's answer is named before the
// library's -1, and nothing is written.
TEST_F(NpkiCommands, AReadOnlyTokenNamesTheModulesAnswer) {
    if (softhsm::run_command({"unshare", "-m", "true"}).status != 0) GTEST_SKIP() << "no mount namespace";
    const std::string tokens = token().dir() + "/tokens";
    const std::string script = "mount --bind -o ro '" + tokens + "' '" + tokens +
                               "' && exec '" REVIV_TEST_BINARY_DIR "/reviv' import --module " + softhsm::kModule +
                               " --password-stdin --pin-stdin '" + (v->dir / "bank.pfx").string() + "'";
    const ToolResult r = RunProgram("/usr/bin/unshare", {"-m", "sh", "-c", script},
                                    std::string(kPassword) + "\n" + softhsm::kPin + "\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("reviv: the module's C_GetTokenInfo answered CKR_GENERAL_ERROR\n"
                         "reviv import: the token's memory could not be read (PXAPI_HSM_GetSpaceInfo: -1); nothing "
                         "was stored\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ObjectCount(), 0u);
}

// An expired certificate still holds its key: a warning, and the import goes on.
TEST_F(NpkiCommands, AnExpiredCertificateIsImportedWithAWarning) {
    const ToolResult r = Import({(v->dir / "marks" / "expired").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("reviv import: warning: signCert.der expired on 20"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; it is imported all the same\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("the key is now on token 'test'"), std::string::npos) << r.out;
    EXPECT_EQ(ObjectCount(), 4u);
}

// With two initialised tokens and no --token, no writing command guesses:
// each names the tokens (the import before it asks the password, which it has
// no terminal to ask here), and neither token gains an object. --token writes
// to the one named, and the output names it.
TEST_F(NpkiCommands, TwoInitialisedTokensWithoutTokenAreRefused) {
    token().add_token("second", softhsm::kPin, softhsm::kSoPin);
    const std::string dir = v->dir.string();
    const std::vector<std::vector<std::string>> commands = {
        {"import", folder.string()},
        {"put", "--dn", "cn=x,c=KR", "--keyid", "0102", "--kind", "3", "--in", dir + "/signCert.der"},
        {"genkey", "--bits", "1024"},
        {"setkeyuse", std::string(40, 'a')},
        {"delete", "--keyid", "0102", "--kind", "8"},
    };
    for (const auto &command : commands) {
        SCOPED_TRACE(command[0]);
        std::vector<std::string> args = command;
        args.insert(args.begin() + 1, {"--module", softhsm::kModule, "--pin-stdin"});
        const ToolResult r = RunTool(args, std::string(softhsm::kPin) + "\n");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("reviv " + command[0] + ": " + softhsm::kModule +
                             " has 2 initialised tokens; name the one to write to with --token"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(": pkcs11:token=test;"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": pkcs11:token=second;"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ObjectCount(token()), 0u);
        EXPECT_EQ(ObjectCount(token(), "second"), 0u);
    }
    // Reading commands still take the library's choice.
    const ToolResult list = RunTool({"list", "--module", softhsm::kModule, "--pin-stdin"}, "1234\n");
    EXPECT_EQ(list.status, 0) << list.err;
    // Named, the import goes to that token and says so.
    const ToolResult r = Import({"--token", "second", folder.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("the key is now on token 'second'; "), std::string::npos) << r.out;
    EXPECT_EQ(ObjectCount(token()), 0u);
    EXPECT_EQ(ObjectCount(token(), "second"), 7u);
}

// The name the import printed, as the tool shows it (UTF-8 here).
std::string ListedName(const ToolResult &r) {
    const size_t at = r.out.find("listed as ");
    if (at == std::string::npos) return {};
    return r.out.substr(at + 10, r.out.find('\n', at) - at - 10);
}

// Each form and scheme onto a token of its own: the objects it makes, what
// the output says of the random value, and the files' place on the last line.
TEST_F(NpkiCommands, EveryFormImports) {
    const std::string dir = v->dir.string(), cert = dir + "/signCert.der";
    const std::string withRandom = "private key and public key, the random value";
    const std::string noRandom = "the key carries no random value: stored without one";
    struct {
        std::vector<std::string> args;
        size_t objects;
        std::string said, where;
    } cases[] = {
        {{folder.string()},
         7,
         withRandom + ", the key-management certificate and keys",
         "the files in " + folder.string() + " are"},
        {{dir + "/bank.pfx"}, 4, withRandom + "\n", "the file " + dir + "/bank.pfx is"},
        {{dir + "/modern.pfx"},
         7,
         withRandom + ", the key-management certificate and keys",
         "the file " + dir + "/modern.pfx is"},
        {{"--cert", cert, "--key", dir + "/seed.key"},
         4,
         withRandom,
         "the files " + cert + " and " + dir + "/seed.key are"},
        {{"--cert", cert, "--key", dir + "/pbes2-random.key"},
         4,
         withRandom,
         "the files " + cert + " and " + dir + "/pbes2-random.key are"},
        {{"--cert", cert, "--key", dir + "/pbes2-aes.key"},
         3,
         noRandom,
         "the files " + cert + " and " + dir + "/pbes2-aes.key are"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        softhsm::Token fresh;
        const ToolResult r = Import(c.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        const std::string last = "the key is now on token 'test'; " + c.where + " unchanged\n";
        EXPECT_TRUE(r.out.size() >= last.size() && r.out.compare(r.out.size() - last.size(), last.size(), last) == 0)
            << r.out;
        EXPECT_EQ(ObjectCount(fresh), c.objects);
    }
}

// Without the random value there is nothing to check with; without a virtual
// ID in the certificate neither: both are errors that say so.
TEST_F(NpkiCommands, IdentifyNeedsTheRandomValueAndAVirtualId) {
    const std::string dir = v->dir.string();
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--cert", dir + "/signCert.der", "--key", dir + "/pbes2-aes.key"}, "holds no random value"},
        {{"--cert", dir + "/plainCert.der", "--key", dir + "/pbes2-random.key"}, "holds no virtual ID"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        softhsm::Token fresh;
        const ToolResult imported = Import(c.args);
        ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
        const ToolResult r = Identify(ListedName(imported), kIdn);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// On the fake module, which forgets its objects with the process: the import
// lists and signs in its own run; a store that fails half way is undone and
// says so; a password with no way to ask it stops before the token.
TEST(NpkiCommandsFake, StoresOrUndoes) {
    Vectors v;
    MakeVectors(v);
    const fs::path folder = v.dir / "cn=홍길동";
    WriteAll(folder / "signCert.der", v.signCert);
    WriteAll(folder / "signPri.key", v.seedCbc);
    WriteAll(folder / "kmCert.der", v.kmCert);
    WriteAll(folder / "kmPri.key", v.kmSeedCbc);
    struct {
        const char *faults;  // null: none
        int status;
        std::string out, err;
        bool passwordStdin = true;
    } cases[] = {
        {nullptr, 0, "the key is now on token 'fake token'", ""},
        // Asked as the PIN is, and there is no terminal to ask on.
        {nullptr, 1, "", "no password: no terminal to ask on: use --password-stdin; nothing was stored\n", false},
        // The key-management pair goes first: the fourth store is the signing certificate.
        {"C_CreateObject:4:0x31", 1, "",
         "storing the signing certificate failed: PXAPI_HSM_PutInfoFromSKID: 49; the objects it wrote were deleted: "
         "the token is as it was\n"},
        {"C_CreateObject:1:0x31", 1, "", "the token is as it was\n"},
        // The cause in words, from the failed store's own answer, not from the undo's deletes after it.
        {"C_CreateObject:4:0x31", 1, "",
         "reviv: the token's memory is full (CKR_DEVICE_MEMORY)\nreviv import: storing the signing certificate failed"},
        {"C_CreateObject:1:0xE2", 1, "",
         "reviv: the token is write-protected (CKR_TOKEN_WRITE_PROTECTED)\nreviv import: storing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.faults ? c.faults : "no fault");
        if (c.faults) setenv("FAKEP11_FAULTS", c.faults, 1);
        std::vector<std::string> args = {"import", "--module", FAKEP11_MODULE_PATH, "--pin-stdin", folder.string()};
        if (c.passwordStdin) args.insert(args.begin() + 3, "--password-stdin");
        const ToolResult r = RunTool(args, c.passwordStdin ? std::string(kPassword) + "\n1234\n" : "1234\n");
        unsetenv("FAKEP11_FAULTS");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    std::error_code ec;
    fs::remove_all(v.dir, ec);
}

TEST_F(NpkiCommands, ListShowsTheFoldersWithoutAsking) {
    // Not the folders of whoever runs the tests.
    setenv("HOME", (v->dir / "home").c_str(), 1);
    const ToolResult r = RunTool({"import", "--list", (v->dir / "NPKI").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(folder.string() + "\n  pairs   signing, key management\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("issuer  CN=yessignCA Class 2,OU=AccreditedCA,O=yessign,C=KR"), std::string::npos) << r.out;
    // An empty key file and an expired certificate are marked; a sound folder has no problem line.
    const ToolResult marked = RunTool({"import", "--list", (v->dir / "marks").string()});
    ASSERT_EQ(marked.status, 0) << marked.err;
    EXPECT_NE(marked.out.find((v->dir / "marks" / "empty").string() + "\n  pairs   signing\n"), std::string::npos)
        << marked.out;
    EXPECT_NE(marked.out.find("\n  problem signPri.key is empty\n"), std::string::npos) << marked.out;
    EXPECT_NE(marked.out.find("\n  problem signCert.der: the certificate expired on 20"), std::string::npos)
        << marked.out;
    EXPECT_EQ(r.out.find("problem"), std::string::npos) << r.out;
    const ToolResult none = RunTool({"import", "--list", (v->dir / "nothing-here").string()});
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("no certificate folders under"), std::string::npos) << none.out;
}

}  // namespace
