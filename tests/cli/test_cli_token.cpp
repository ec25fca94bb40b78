// The token subcommands and the demo on SoftHSM2, with openssl as the witness.
#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cli/core/cli_files.h"
#include "cli/demo/demo_ca.h"
#include "run_tool.h"
#include "support/pty_typing.h"
#include "support/softhsm_fixture.h"

namespace {

// Runs the token subcommands through RunTool against a SoftHSM2 token and checks the exit status,
// both output streams and the files they leave. The fixture points REVIV_MODULE at the SoftHSM
// module and gives each test a directory for its files. NewPair must come first where certificates
// are needed: its public keys and identifiers go into the certificates that DemoCa issues, and
// these are stored with put before sign, verify and get can find them by name. The last test
// starts the tool on a pseudo-terminal instead, since it types the PIN at a prompt.
const std::string kPin = std::string(softhsm::kPin) + "\n";
// Escaped UTF-8, three bytes to a syllable, so the bytes do not depend on the character set the
// compiler assumes.
const char *kCommonName = "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99";  // 홍길동
const std::string kSubject = std::string("cn=") + kCommonName + ",ou=users,o=REVIV Demo,c=KR";
// The name as listed is the subject plus a two-digit suffix. Certificates are put under the bare
// subject, but sign, verify and get want the suffixed name.
const std::string kName = kSubject + "-00";

class CliToken : public softhsm::SoftHsmTest {
protected:
    // A skip in the base SetUp returns only from that function, so IsSkipped has to be checked
    // here before the token is used. The variable is set anew for each test, which matters because
    // ErrorLines removes it.
    void SetUp() override {
        SoftHsmTest::SetUp();
        if (IsSkipped()) return;
        setenv("REVIV_MODULE", softhsm::kModule, 1);
        // The trailing slash lets File append a bare file name.
        dir_ = token().dir() + "/files/";
        std::filesystem::create_directory(dir_);
    }
    std::string File(const std::string &name) const { return dir_ + name; }
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the next command reads it.
    void Write(const std::string &name, const Bytes &b) const {
        std::ofstream(File(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    }
    // Uses EXPECT because the ASSERT macros cannot return from a function with a result; after a
    // failed read the caller still gets a vector.
    Bytes Read(const std::string &name) const {
        Bytes b;
        std::string error;
        EXPECT_TRUE(ReadFile(File(name), b, error, SIZE_MAX)) << name << ": " << error;
        return b;
    }
    // Runs a token command with the PIN on standard input; expects success.
    ToolResult Ok(std::vector<std::string> args) const {
        // The arguments are taken by value, so the added flag does not show up in the caller's
        // vector.
        args.push_back("--pin-stdin");
        auto r = RunTool(args, kPin);
        EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.out << r.err;
        return r;
    }
    // genkey then setkeyuse; the key identifier and the public key.
    std::string NewPair(bool sign, Bytes &pub) const {
        const std::string pubFile = sign ? "sign.pub" : "km.pub";
        std::vector<std::string> args{"genkey", "--pub-out", File(pubFile)};
        if (!sign) args.push_back("--km");
        auto r = Ok(args);
        // The matches point into r.out, so r has to outlive m; the identifier is copied out as a
        // string below.
        std::smatch m;
        if (!std::regex_search(r.out, m, std::regex("^keyid ([0-9a-f]{40})\n"))) {
            // ADD_FAILURE does not stop the test. The empty identifier tells the caller, which
            // asserts on it.
            ADD_FAILURE() << r.out;
            return "";
        }
        const std::string id = m[1];
        // 270 is the DER size of a 2048-bit key with a three-octet exponent: 4 for the outer
        // header, 261 for the modulus with its header and leading zero, 5 for the exponent.
        EXPECT_NE(r.out.find(sign ? "signing pair, 2048 bits, public key 270 bytes" : "key-management pair"),
                  std::string::npos);
        std::vector<std::string> use{"setkeyuse", id};
        if (!sign) use.push_back("--km");
        Ok(use);
        pub = Read(pubFile);
        return id;
    }

private:
    std::string dir_;
};

// Malformed hex is recorded as a failure, yet the vector is still returned.
Bytes FromHex(const std::string &hex) {
    Bytes b;
    EXPECT_TRUE(ParseHex(hex, b));
    return b;
}

}  // namespace

TEST_F(CliToken, KeysCertificatesSignaturesAndObjects) {
    Bytes signPub, kmPub;
    const std::string signId = NewPair(true, signPub), kmId = NewPair(false, kmPub);
    ASSERT_FALSE(signId.empty());
    ASSERT_FALSE(kmId.empty());
    DemoCa ca;
    const Bytes signCert = ca.Issue({signPub, FromHex(signId), kCommonName, true});
    const Bytes kmCert = ca.Issue({kmPub, FromHex(kmId), kCommonName, false});
    ASSERT_FALSE(signCert.empty());
    Write("sign.der", signCert);
    Write("km.der", kmCert);
    // The key-management certificate goes in as PEM.
    ASSERT_EQ(softhsm::run_command({"openssl", "x509", "-inform", "DER", "-in", File("km.der"), "-out", File("km.pem")})
                  .status,
              0);

    auto r = RunTool({"list", "--pin-stdin"}, kPin);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 certificates\n");
    Ok({"put", "--dn", kSubject, "--keyid", signId, "--kind", "3", "--in", File("sign.der")});
    r = Ok({"put", "--dn", kSubject, "--keyid", kmId, "--kind", "6", "--in", File("km.pem")});
    EXPECT_EQ(r.out, "stored kind 6 (" + std::to_string(kmCert.size()) + " bytes) on token 'test'\n");

    // The signing certificate opens the first name; the key-management one pairs
    // with it when the token lists it first, else it gets a name of its own.
    r = Ok({"list"});
    const bool paired = r.out.find("1 certificate\n") == 0;
    EXPECT_TRUE(paired || r.out.find("2 certificates\n") == 0) << r.out;
    EXPECT_NE(r.out.find("  0   " + kName), std::string::npos) << r.out;
    {
        // The columns after the name in line with the header's, a Hangul syllable two columns wide.
        const auto columns = [](const std::string &text) {
            size_t n = 0;
            for (size_t i = 0; i < text.size(); ++i) {
                const auto b = static_cast<unsigned char>(text[i]);
                if ((b & 0xC0) != 0x80) n += b >= 0xEA && b <= 0xED ? 2 : 1;  // lead bytes of U+A000..U+DFFF
            }
            return n;
        };
        const size_t header = r.out.find("not before"), row = r.out.find("  0   " + kName);
        ASSERT_NE(header, std::string::npos);
        const size_t headerLine = r.out.rfind('\n', header) + 1, date = r.out.find(" 20", row) + 1;
        EXPECT_EQ(columns(r.out.substr(headerLine, header - headerLine)), columns(r.out.substr(row, date - row)))
            << r.out;
    }
    EXPECT_NE(r.out.find("sha256WithRSA"), std::string::npos) << r.out;
    const std::string kmName = kSubject + (paired ? "-00" : "-01");
    // The same list for scripts: one object a line, the name in UTF-8 whatever the terminal.
    r = Ok({"list", "--json"});
    EXPECT_EQ(r.out.find("{\"name\":\"" + kName + "\",\"notBefore\":\"20"), 0u) << r.out;
    EXPECT_NE(r.out.find("\",\"policy\":[\"1.2.410.200004.5.2.1.2\"],\"algorithm\":\"sha256WithRSA\",\"kind\":10}\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), paired ? 1 : 2) << r.out;

    // sign, then verify with openssl against the certificate and with the token.
    Bytes message(1000);
    RAND_bytes(message.data(), int(message.size()));
    Write("msg", message);
    r = Ok({"sign", "--dn", kName, "--in", File("msg"), "--out", File("sig")});
    EXPECT_EQ(r.out, "signature 256 bytes\n");
    // For a script, one object: the key that signed and the signature itself.
    r = Ok({"sign", "--dn", kName, "--in", File("msg"), "--out", File("sig.json"), "--json"});
    EXPECT_EQ(r.out, "{\"name\":\"" + kName + "\",\"keyid\":\"" + signId + "\",\"out\":\"" + File("sig.json") +
                         "\",\"bytes\":256,\"signature\":\"" + HexOf(Read("sig.json").data(), 256) + "\"}\n");
    EXPECT_EQ(Read("sig.json"), Read("sig"));
    ASSERT_EQ(
        softhsm::run_command({"openssl", "x509", "-inform", "DER", "-in", File("sign.der"), "-out", File("sign.pem")})
            .status,
        0);
    ASSERT_EQ(softhsm::run_command({"openssl", "dgst", "-sha256", "-binary", "-out", File("hash"), File("msg")}).status,
              0);
    auto v = softhsm::run_command({"openssl", "pkeyutl", "-verify", "-certin", "-inkey", File("sign.pem"), "-pkeyopt",
                                   "digest:sha256", "-in", File("hash"), "-sigfile", File("sig")});
    EXPECT_EQ(v.status, 0) << v.output;
    r = Ok({"verify", "--dn", kName, "--in", File("msg"), "--sig", File("sig")});
    EXPECT_EQ(r.out, "signature valid\n");
    // --raw signs the bytes as given: the same signature over the DigestInfo.
    Write("digestinfo", Sha256DigestInfo(message));
    Ok({"sign", "--dn", kName, "--raw", "--in", File("digestinfo"), "--out", File("sig.raw")});
    EXPECT_EQ(Read("sig.raw"), Read("sig"));
    Ok({"verify", "--dn", kName, "--raw", "--in", File("digestinfo"), "--sig", File("sig.raw")});
    Bytes bad = Read("sig");
    bad[100] ^= 1;
    Write("sig.bad", bad);
    r = RunTool({"verify", "--dn", kName, "--in", File("msg"), "--sig", File("sig.bad"), "--pin-stdin"}, kPin);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("reviv: PXAPI_HSM_VerifySign: 192 (0xc0) CKR_SIGNATURE_INVALID\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");

    // The random value, and the certificates read back unchanged.
    Bytes random(20);
    RAND_bytes(random.data(), int(random.size()));
    Write("random", random);
    Ok({"put", "--dn", kName, "--kind", "7", "--in", File("random")});
    Ok({"get", "--dn", kName, "--what", "random", "--out", File("random.out")});
    EXPECT_EQ(Read("random.out"), random);
    r = Ok({"get", "--dn", kName, "--what", "signCert", "--out", File("sign.out")});
    EXPECT_EQ(r.out, "signCert: " + std::to_string(signCert.size()) + " bytes\n");
    EXPECT_EQ(Read("sign.out"), signCert);
    Ok({"get", "--dn", kmName, "--what", "kmCert", "--out", File("km.out")});
    EXPECT_EQ(Read("km.out"), kmCert);
    // The certificate read back decodes with its key identifier.
    r = RunTool({"certinfo", "--json", File("sign.out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"result\":0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"szSubjectKeyId\":\"" + signId + "\""), std::string::npos) << r.out;

    // Delete by key identifier: the key-management certificate goes.
    r = Ok({"delete", "--keyid", kmId, "--kind", "6"});
    EXPECT_EQ(r.out, "key-management certificate: 1 found, 1 deleted\ndeleted 1 object from token 'test'\n");
    r = Ok({"list"});
    EXPECT_EQ(r.out.find("1 certificate\n"), 0u) << r.out;
    r = RunTool({"get", "--dn", kName, "--what", "kmCert", "--out", File("km.gone"), "--pin-stdin"}, kPin);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "reviv get: no kmCert for this name\n");  // and no trace line of the library
    // Delete everything of the name: the token lists nothing, and no key is left.
    r = Ok({"delete", "--dn", kName, "--kind", "8"});
    // The key-management certificate went first: the name no longer stands for that pair.
    const std::string kmKeys =
        "key-management private key: 1 found, 1 deleted\nkey-management public key: 1 found, 1 deleted\n"
        "deleted 2 objects from token 'test'\n";
    EXPECT_EQ(r.out,
              "signing private key: 1 found, 1 deleted\nsigning public key: 1 found, 1 deleted\n"
              "signing certificate: 1 found, 1 deleted\nrandom value: 1 found, 1 deleted\n"
              "deleted 4 objects from token 'test'\n");
    r = Ok({"list"});
    EXPECT_EQ(r.out, "0 certificates\n");
    r = Ok({"delete", "--keyid", kmId, "--kind", "8"});
    EXPECT_EQ(r.out, kmKeys);
    auto objects = pkcs11_tool({"--login", "--pin", softhsm::kPin, "--list-objects"});
    EXPECT_EQ(objects.output.find("Private Key Object"), std::string::npos) << objects.output;
    EXPECT_EQ(objects.output.find("Certificate Object"), std::string::npos) << objects.output;
}

TEST_F(CliToken, ErrorLines) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;  // a line of standard error
    };
    const std::string msg = File("msg");
    Write("msg", Bytes{'x'});
    // -v: the library's trace line, then the tool's.
    const Case cases[] = {
        {{"list", "--pin-stdin", "-v"},
         "0000\n",
         1,
         "C_Login fail(a0:160)\nreviv: wrong PIN (CKR_PIN_INCORRECT)\n"
         "reviv: PXAPI_HSM_Login: -1 (0xffffffff) HSM_FAIL: refused by the library\n"},
        {{"list", "--pin-stdin"}, "", 1, "reviv list: no PIN on standard input\n"},
        // No terminal for the PIN prompt: nothing is asked of the token.
        {{"list"}, "", 1, "reviv: no terminal to ask the PIN: use --pin-stdin\n"},
        {{"list", "--module", "/nonexistent/module.so"}, "", 1, "reviv: PXAPI_HSM_LoadHSM: -1 (0xffffffff) HSM_FAIL"},
        {{"sign", "--dn", "cn=nobody-00", "--in", msg, "--out", File("sig"), "--pin-stdin", "--verbose"},
         kPin,
         1,
         "can not find SKID\nreviv: PXAPI_HSM_ComputeSign: -1 (0xffffffff) HSM_FAIL: refused by the library\n"
         "reviv: no certificate is named 'cn=nobody-00' (see reviv list)\n"},
        {{"get", "--dn", "cn=nobody-00", "--what", "random", "--out", File("r"), "--pin-stdin"},
         kPin,
         1,
         "reviv: PXAPI_HSM_GetData: -1 (0xffffffff)"},
        {{"setkeyuse", std::string(40, 'a'), "--pin-stdin"},
         kPin,
         1,
         "reviv: PXAPI_HSM_SetKeyUse: 130 (0x82) CKR_OBJECT_HANDLE_INVALID\n"},
        {{"put", "--dn", "cn=nobody-00", "--kind", "7", "--in", msg, "--pin-stdin"},
         kPin,
         1,
         "reviv: PXAPI_HSM_PutInfo: -1 (0xffffffff) HSM_FAIL: refused by the library\n"
         "reviv: no certificate is named 'cn=nobody-00' (see reviv list)\n"},
        // What the certificate list could not read never reaches the token.
        {{"put", "--dn", "cn=x", "--keyid", "0102", "--kind", "3", "--in", msg, "--pin-stdin"},
         kPin,
         1,
         "reviv: PXAPI_CSP_GetCertInfo: 18001 (0x4651) ASN_CERT_ERR_INPUT: not a usable certificate\n"},
        {{"select"}, "", 1, "reviv: PXAPI_HSM_Check: -1 (0xffffffff) HSM_FAIL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        auto r = RunTool(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Without a module nothing is loaded.
    unsetenv("REVIV_MODULE");
    auto r = RunTool({"list", "--pin-stdin"}, kPin);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "reviv list: no module: give --module PATH or set REVIV_MODULE (see --help)\n");
    r = RunTool({"space", "--module", softhsm::kModule});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("private memory"), std::string::npos);
}

TEST_F(CliToken, DemoRunsEveryStep) {
    auto r = RunTool({"demo"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char *step : {"LoadHSM", "Open", "Login", "GenKeyPair (signing, 2048)", "PutInfo (signing certificate)",
                             "GetDnList", "ComputeSign (by display name)", "signature checked with libcrypto",
                             "VerifySign", "GetData (random value)", "GetSpaceInfo", "Logout", "UnloadHSM"}) {
        std::smatch m;
        // The parentheses in a step are escaped so that they match literally: "PutInfo (signing
        // certificate)" becomes "PutInfo \(signing certificate\)". The step must start a line and
        // be followed by ok and 0.
        EXPECT_TRUE(std::regex_search(
            r.out, m, std::regex("(^|\n)" + std::regex_replace(step, std::regex("[()]"), "\\$&") + " +ok +0 ")))
            << step;
    }
    // Also catches a failing step that the list above does not name.
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ndemo passed\n"), std::string::npos);
}

// Without --pin-stdin the tool asks through the library's password dialog on
// the terminal, with its own prompt naming the token, in the user's language;
// the certificate password of an import too. A Ctrl-D cancels.
TEST_F(CliToken, PinAndPasswordPromptsSayWhatTheyAsk) {
    const std::string tool = std::string(REVIV_TEST_BINARY_DIR) + "/reviv";
    const std::string folder = File("npki");
    std::filesystem::create_directories(folder);
    // Read only after the password: any certificate bytes do for the prompt,
    // and any key that says it is encrypted.
    std::ofstream(folder + "/signCert.der") << "x";
    std::ofstream(folder + "/signPri.key") << "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
                                              "DEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n"
                                              "AAAAAAAAAAAAAAAAAAAAAA==\n-----END RSA PRIVATE KEY-----\n";
    struct Case {
        std::vector<std::string> args;
        const char *lang;  // LC_ALL; null: no locale
        std::string prompt, typed;
        int status;
        std::string said;
    } cases[] = {
        {{"list"}, nullptr, "PIN of token 'test'", "1234\r", 0, "0 certificates"},
        {{"list"}, "ko_KR.UTF-8", "보안토큰 'test'의 PIN", "1234\r", 0, "0 certificates"},
        {{"list"}, nullptr, "PIN of token 'test'", "\x04", 1, "reviv: cancelled: no PIN was typed"},
        {{"import", folder}, nullptr, "The password of the certificate to import", "\x04", 1, "cancelled"},
        {{"import", folder}, "ko_KR.UTF-8", "가져올 인증서의 암호", "\x04", 1, "cancelled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.lang ? c.lang : "C"));
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(var);
            if (c.lang) setenv("LC_ALL", c.lang, 1);
            std::vector<char *> argv{const_cast<char *>(tool.c_str())};
            for (const std::string &a : c.args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(tool.c_str(), argv.data());
            _exit(127);
        }
        std::string seen;
        const bool typed = support::TypeAtPrompt(master, c.typed, &seen);
        close(master);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(typed) << seen;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << seen;
        EXPECT_NE(seen.find(c.prompt), std::string::npos) << seen;
        EXPECT_NE(seen.find(c.said), std::string::npos) << seen;
        // Not the words of the library's own dialog, which asks a certificate password.
        EXPECT_EQ(seen.find("Input the password"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("인증서 암호를"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("1234"), std::string::npos) << "the PIN was echoed: " << seen;
    }
}
