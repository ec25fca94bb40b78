// The cause of each failure in words, and nothing the tool stores hidden
// without a word: tables of (fault, words, exit status) on the fake module
// (its faults from FAKEP11_FAULTS, its slots from FAKEP11_SLOTS) and on
// SoftHSM2.
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "run_tool.h"
#include "support/pty_typing.h"
#include "support/softhsm_fixture.h"

namespace {

// Runs the reviv program as a child process and compares its exit status and its exact words with
// what each situation calls for. Check turns a Case into environment variables and arguments, runs
// the tool and clears the fake module's variables again. The tests on the fake module name it with
// --module; those on SoftHSM2 leave the choice to REVIV_MODULE and pick the token through
// SOFTHSM2_CONF. All these variables belong to the test process and are inherited by the tool, so
// they must be in place before each run.
const std::string kFake = FAKEP11_MODULE_PATH;

// One run of the tool and what it must answer. args begins with the command word, since Check
// inserts --module right behind it. input is the whole of standard input, so a PIN needs its own
// newline. In the tables here status is 1 for a command that failed and 2 for a wrong use of the
// options.
struct Case {
    const char *what;
    // An entry such as C_Login:1:0xA4 starts with the PKCS#11 function that is to fail and ends
    // with the value it returns, here CKR_PIN_LOCKED.
    const char *faults;  // FAKEP11_FAULTS; null: none
    // "1,2:spare:uninitialised" makes slot 1 without a token and slot 2 with an uninitialised
    // token named spare. Null leaves the variable unset, which is not the same as setting it to no
    // slots.
    const char *slots;   // FAKEP11_SLOTS; null: the default token
    std::vector<std::string> args;
    std::string input;
    int status;
    std::vector<std::string> err;  // each a part of standard error
    bool whole = false;            // err[0] is all of standard error
};

// A temporary directory, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/reviv-causes-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

// A self-signed certificate of subject (openssl's -subj form), with keyUsage
// usage unless empty, valid for days; DER in file.
bool MakeCert(const std::string &dir, const std::string &file, const std::string &subject, const std::string &usage,
              int days = 30) {
    // -nodes leaves the key unencrypted, so openssl asks for no passphrase. Each call makes a new
    // key pair, and so a certificate with a key identifier of its own, and writes over key.pem in
    // the same directory. The values stand in single quotes for the shell and must not contain
    // one.
    std::string cmd = "openssl req -x509 -newkey rsa:1024 -nodes -keyout '" + dir + "/key.pem' -outform DER -out '" +
                      dir + "/" + file + "' -subj '" + subject + "' -days " + std::to_string(days);
    if (!usage.empty()) cmd += " -addext 'keyUsage=" + usage + "'";
    // A shell that cannot find openssl exits with 127, so that too comes back as false.
    return RunProgram("/bin/sh", {"-c", cmd + " 2>/dev/null"}).status == 0;
}

// Runs one case and checks it. An empty module adds no option and leaves the choice to the
// environment; otherwise {"list", "--pin-stdin"} becomes list --module <module> --pin-stdin.
// Failures are recorded without stopping, so the cases after this one still run, and the trace
// names the case.
void Check(const Case &c, const std::string &module) {
    SCOPED_TRACE(c.what);
    if (c.faults) setenv("FAKEP11_FAULTS", c.faults, 1);
    if (c.slots) setenv("FAKEP11_SLOTS", c.slots, 1);
    std::vector<std::string> args = c.args;
    if (!module.empty()) args.insert(args.begin() + 1, {"--module", module});
    const auto r = RunTool(args, c.input);
    // Cleared before anything is checked, so that a fault or slot list set for this case cannot
    // reach the next one.
    unsetenv("FAKEP11_FAULTS");
    unsetenv("FAKEP11_SLOTS");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Each part may stand anywhere in standard error; their order is not checked. Lines that must
    // follow each other are therefore written as one part.
    for (const std::string &part : c.err) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    // A case with whole set needs at least one entry in err, or at() throws.
    if (c.whole) EXPECT_EQ(r.err, c.err.at(0));
}

// The user PIN as --pin-stdin reads it, one line. The wrong PIN cases send 0000 instead.
const std::string kPin = "1234\n";

TEST(ToolCauses, OnTheFakeModule) {
    TempDir dir;
    const std::string random = dir.path + "/random";
    // printf adds no newline, so the file holds exactly 20 bytes.
    ASSERT_EQ(RunProgram("/bin/sh", {"-c", "printf 01234567890123456789 > " + random}).status, 0);
    // A cause in words comes first, then, where the case lists it, the library function with its
    // result. The same fault can give different results there: 0xE2 from C_CreateObject comes out
    // of PXAPI_HSM_PutInfo as 226 (0xe2), while from C_OpenSession it comes out of PXAPI_HSM_Open
    // as -1, and only the first line still tells the cause.
    const Case cases[] = {
        {"wrong PIN",
         nullptr,
         nullptr,
         {"list", "--pin-stdin"},
         "0000\n",
         1,
         {"reviv: wrong PIN (CKR_PIN_INCORRECT)\n"
          "reviv: PXAPI_HSM_Login: -1 (0xffffffff) HSM_FAIL: refused by the library\n"},
         true},
        {"locked PIN",
         "C_Login:1:0xA4",
         nullptr,
         {"list", "--pin-stdin"},
         kPin,
         1,
         {"reviv: PIN locked (CKR_PIN_LOCKED): unblock it with the token's own tools\n"}},
        {"expired PIN",
         "C_Login:1:0xA3",
         nullptr,
         {"list", "--pin-stdin"},
         kPin,
         1,
         {"reviv: PIN expired (CKR_PIN_EXPIRED): change it with the token's own tools\n"}},
        {"token removed at the login",
         "C_Login:1:0x32",
         nullptr,
         {"list", "--pin-stdin"},
         kPin,
         1,
         {"reviv: the token was removed or its reader restarted; insert it and run the command again\n"}},
        {"empty PIN line",
         nullptr,
         nullptr,
         {"list", "--pin-stdin"},
         "\n",
         1,
         {"reviv list: the PIN on standard input is empty\n"}},
        {"no terminal for the dialog",
         nullptr,
         nullptr,
         {"list"},
         "",
         1,
         {"reviv: no terminal to ask the PIN: use --pin-stdin\n"},
         true},
        {"no initialised token: the slots seen",
         nullptr,
         "1,2:spare:uninitialised",
         {"list", "--pin-stdin"},
         kPin,
         1,
         {"reviv: " + kFake +
          " has no initialised token; initialise one with the token's own tools. Its slots:\n"
          "  slot 1: no token\n"
          "  slot 2: pkcs11:token=spare;manufacturer=REVIV%20tests;serial=0000000000000002;model=fakep11 (not "
          "initialised)\n"
          "reviv: PXAPI_HSM_Open: -1 (0xffffffff) HSM_FAIL: refused by the library\n"},
         true},
        {"space without an initialised token",
         nullptr,
         "1,2:spare:uninitialised",
         {"space"},
         "",
         1,
         {"reviv: " + kFake + " has no initialised token;", "  slot 1: no token\n",
          "reviv: PXAPI_HSM_GetSpaceInfo: -1 (0xffffffff)"}},
        {"no slot at all",
         nullptr,
         "",
         {"list", "--pin-stdin"},
         kPin,
         1,
         {"has no initialised token: it shows no slot\n"}},
        {"a key size the token does not make",
         nullptr,
         nullptr,
         {"genkey", "--bits", "8192", "--pin-stdin"},
         kPin,
         1,
         {"reviv: the token does not make RSA keys of this size (CKR_KEY_SIZE_RANGE)\n"
          "reviv: PXAPI_HSM_GenKeyPair: 98 (0x62) CKR_KEY_SIZE_RANGE\n"}},
        {"a write-protected token",
         "C_GenerateKeyPair:1:0xE2",
         nullptr,
         {"genkey", "--pin-stdin"},
         kPin,
         1,
         {"reviv: the token is write-protected (CKR_TOKEN_WRITE_PROTECTED)\n"}},
        {"a read-only token refusing the session",
         "C_OpenSession:1:0xE2",
         nullptr,
         {"list", "--pin-stdin"},
         kPin,
         1,
         {"reviv: the token is write-protected (CKR_TOKEN_WRITE_PROTECTED)\n"
          "reviv: PXAPI_HSM_Open: -1 (0xffffffff) HSM_FAIL: refused by the library\n"},
         true},
        {"a read-only token refusing a store",
         "C_CreateObject:1:0xE2",
         nullptr,
         {"put", "--dn", "cn=x,c=KR", "--keyid", "0102", "--kind", "7", "--in", random, "--pin-stdin"},
         kPin,
         1,
         {"reviv: the token is write-protected (CKR_TOKEN_WRITE_PROTECTED)\n"
          "reviv: PXAPI_HSM_PutInfo: 226 (0xe2) CKR_TOKEN_WRITE_PROTECTED\n"}},
        {"a key pair that is not there",
         nullptr,
         nullptr,
         {"setkeyuse", std::string(40, 'a'), "--pin-stdin"},
         kPin,
         1,
         {"reviv: no key pair with key identifier " + std::string(40, 'a') + " on this token (see reviv genkey)\n"}},
        {"a name not listed: the names of now",
         nullptr,
         nullptr,
         {"get", "--dn", "cn=nobody-00", "--what", "random", "--out", "/dev/null", "--pin-stdin"},
         kPin,
         1,
         {"reviv: no certificate is named 'cn=nobody-00' (see reviv list)\n"
          "reviv: the token lists no certificate now\n"}},
        {"space takes no PIN", nullptr, nullptr, {"space", "--pin-stdin"}, "", 2, {"reviv space: space needs no PIN"}},
    };
    for (const Case &c : cases) Check(c, kFake);
}

// Delete says what it found, and "nothing to delete" when it found nothing,
// with exit status 0; genkey --json is one object.
TEST(ToolCauses, DeleteAndGenKeySayWhatTheyDid) {
    auto r = RunTool({"delete", "--module", kFake, "--keyid", "0102", "--kind", "8", "--pin-stdin"}, kPin);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "nothing to delete: key identifier 0102 holds no object of kind 8 on token 'fake token'\n");
    EXPECT_EQ(r.err, "");
    r = RunTool({"genkey", "--module", kFake, "--bits", "1024", "--json", "--pin-stdin"}, kPin);
    EXPECT_EQ(r.status, 0) << r.err;
    // regex_match must cover the whole output, so a second line or a stray word fails. The 40 hex
    // digits are a 20-byte key identifier, and 30 is the DER tag of the SEQUENCE that opens the
    // public key.
    EXPECT_TRUE(std::regex_match(
        r.out,
        std::regex(
            R"(\{"keyid":"[0-9a-f]{40}","use":"signing","bits":1024,"publicKey":"30[0-9a-f]+","token":"fake token"\}\n)")))
        << r.out;
}

// A certificate that the list will not show is stored as asked, and the tool
// says so and why; one the list shows gets no word.
TEST(ToolCauses, PutSaysWhenTheListWillNotShowTheCertificate) {
    TempDir dir;
    ASSERT_TRUE(MakeCert(dir.path, "none.der", "/C=KR/O=Test/CN=lee", ""));
    ASSERT_TRUE(MakeCert(dir.path, "ca.der", "/C=KR/O=Test/CN=park", "keyCertSign,cRLSign"));
    ASSERT_TRUE(MakeCert(dir.path, "sign.der", "/C=KR/O=Test/CN=kim", "digitalSignature"));
    const std::string warning = "reviv put: stored, but `reviv list` will not show this certificate: ";
    struct {
        const char *file;
        std::string err;
    } cases[] = {
        {"none.der", warning + "no key usage\n"},
        {"ca.der", warning + "its key usage (keyCertSign,cRLSign) is neither digitalSignature nor keyEncipherment\n"},
        {"sign.der", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = RunTool({"put", "--module", kFake, "--dn", "cn=x,c=KR", "--keyid", "0102", "--kind", "3", "--in",
                                dir.path + "/" + c.file, "--pin-stdin"},
                               kPin);
        EXPECT_EQ(r.status, 0) << r.err;
        // rfind with position 0 tests for a prefix; what follows the parenthesis is left open.
        EXPECT_EQ(r.out.rfind("stored kind 3 (", 0), 0u) << r.out;
        // The whole of standard error is compared, so for sign.der any word at all is a failure.
        // The exit status above is 0 in all three cases: the warning does not make the command
        // fail.
        EXPECT_EQ(r.err, c.err);
    }
}

// Runs the tool against the fixture's SoftHSM2 token. Ok is for commands that need the PIN and
// must succeed; commands expected to fail go through Check or RunTool.
class ToolCausesSoftHsm : public softhsm::SoftHsmTest {
protected:
    void SetUp() override {
        SoftHsmTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before going on.
        if (IsSkipped()) return;
        setenv("REVIV_MODULE", softhsm::kModule, 1);
    }
    // Adds --pin-stdin at the end and feeds the PIN, so callers leave both out. args must hold at
    // least the command word. A wrong exit status is recorded but does not stop the test, and the
    // result is returned either way.
    ToolResult Ok(std::vector<std::string> args) const {
        args.push_back("--pin-stdin");
        auto r = RunTool(args, kPin);
        EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.out << r.err;
        return r;
    }
    // The subject key identifier certinfo reads from a certificate file.
    static std::string SubjectKeyId(const std::string &file) {
        // m refers into r.out, so r has to stay alive until the match is copied out as a string.
        const auto r = RunTool({"certinfo", "--json", file});
        std::smatch m;
        return std::regex_search(r.out, m, std::regex("\"szSubjectKeyId\":\"([0-9a-f]+)\"")) ? m[1].str() : "";
    }
};

TEST_F(ToolCausesSoftHsm, EachFailureNamesItsCause) {
    TempDir dir;
    ASSERT_TRUE(MakeCert(dir.path, "sign.der", "/C=KR/O=Test/CN=kim", "digitalSignature"));
    const std::string skid = SubjectKeyId(dir.path + "/sign.der");
    // 20 bytes in hex. This also stops the test when certinfo gave no identifier, since the
    // messages expected below are built from skid.
    ASSERT_EQ(skid.size(), 40u);
    // A certificate whose key pair is not on the token.
    Ok({"put", "--dn", "cn=kim,o=Test,c=KR", "--keyid", "0102", "--kind", "3", "--in", dir.path + "/sign.der"});
    const std::string msg = dir.path + "/msg";
    ASSERT_TRUE(RunProgram("/bin/sh", {"-c", "echo hello > " + msg}).status == 0);
    softhsm::Token empty(false);  // a module with no initialised token, for one case
    const std::string emptyConf = empty.conf();
    // The cases in the table need the fixture's token, so the variable is pointed at it after the
    // second token has been made.
    setenv("SOFTHSM2_CONF", token().conf().c_str(), 1);
    // The certificate was put under key identifier 0102, yet the missing key messages must name
    // skid, the identifier inside the certificate. The verify case passes msg as its own
    // signature: the missing key has to be reported whatever the signature holds.
    const Case cases[] = {
        {"wrong PIN",
         nullptr,
         nullptr,
         {"list", "--pin-stdin"},
         "0000\n",
         1,
         {"reviv: wrong PIN (CKR_PIN_INCORRECT)\n"}},
        {"missing module",
         nullptr,
         nullptr,
         {"list", "--module", "/nonexistent/module.so", "--pin-stdin"},
         kPin,
         1,
         {"reviv: cannot load /nonexistent/module.so: /nonexistent/module.so: cannot open shared object file"}},
        {"not a module",
         nullptr,
         nullptr,
         {"list", "--module", "libz.so.1", "--pin-stdin"},
         kPin,
         1,
         {"reviv: cannot load libz.so.1: not a PKCS#11 module\n"}},
        {"no terminal", nullptr, nullptr, {"list"}, "", 1, {"reviv: no terminal to ask the PIN: use --pin-stdin\n"}},
        {"missing private key",
         nullptr,
         nullptr,
         {"sign", "--dn", "cn=kim,o=Test,c=KR-00", "--in", msg, "--out", dir.path + "/sig", "--pin-stdin"},
         kPin,
         1,
         {"reviv: no private key with key identifier " + skid + ": the certificate's key is not on this token\n"}},
        {"missing public key",
         nullptr,
         nullptr,
         {"verify", "--dn", "cn=kim,o=Test,c=KR-00", "--in", msg, "--sig", msg, "--pin-stdin"},
         kPin,
         1,
         {"reviv: no public key with key identifier " + skid + ": the certificate's key is not on this token\n"}},
    };
    for (const Case &c : cases) Check(c, "");
    // No initialised token: SoftHSM2's spare slot is named.
    setenv("SOFTHSM2_CONF", emptyConf.c_str(), 1);
    // Only parts of the slot's line are given; its slot number and serial are left out of the
    // comparison.
    Check({"no token",
           nullptr,
           nullptr,
           {"list", "--pin-stdin"},
           kPin,
           1,
           {std::string("reviv: ") + softhsm::kModule + " has no initialised token;",
            ";manufacturer=SoftHSM%20project;", " (not initialised)\n"}},
          "");
    // The case above left the variable on the empty token; what runs after this needs the
    // fixture's own.
    setenv("SOFTHSM2_CONF", token().conf().c_str(), 1);
}

// A prompt the user cancels says so, and not that there is no terminal.
TEST_F(ToolCausesSoftHsm, ACancelledPromptSaysCancelled) {
    const std::string tool = std::string(REVIV_TEST_BINARY_DIR) + "/reviv";
    int master = -1;
    // RunTool gives its child no controlling terminal, which would lead to the "no terminal"
    // message. forkpty gives the child one, so the tool really prompts.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(tool.c_str(), tool.c_str(), "list", static_cast<char *>(nullptr));
        // Reached only if execl fails; _exit keeps the child from running on as a second copy of
        // the test program.
        _exit(127);
    }
    std::string seen;
    // On an empty line Ctrl-D reads as end of input, so the prompt ends with nothing typed.
    const bool typed = support::TypeAtPrompt(master, "\x04", &seen);  // Ctrl-D
    // Closed before waiting: this hangs up the terminal, so a tool still sitting at its prompt is
    // ended and does not hold waitpid forever.
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(typed) << seen;
    // Asks for a normal exit with status 1, so a tool killed by the hangup does not pass.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << seen;
    EXPECT_NE(seen.find("reviv: cancelled: no PIN was typed"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("no terminal"), std::string::npos) << seen;
}

// What the list sets aside is stored and shown with --all, each with its
// reason; a name that moved names the names of now; delete says what went.
TEST_F(ToolCausesSoftHsm, NothingHidden) {
    TempDir dir;
    ASSERT_TRUE(MakeCert(dir.path, "none.der", "/C=KR/O=Test/CN=lee", ""));
    // Same subject as short.der and the same usage, but valid for 60 days against 30: the pair
    // tests which of two renewals the list uses.
    ASSERT_TRUE(MakeCert(dir.path, "long.der", "/C=KR/O=Test/CN=kim", "digitalSignature", 60));
    ASSERT_TRUE(MakeCert(dir.path, "short.der", "/C=KR/O=Test/CN=kim", "digitalSignature", 30));
    ASSERT_TRUE(MakeCert(dir.path, "park.der", "/C=KR/O=Test/CN=park", "digitalSignature"));
    // Each stored under its own key identifier, as a certificate of a pair made on the token is.
    const auto put = [&](const char *file) {
        // The name passed is cn=x,c=KR for each file, yet the names expected below are the
        // subjects of the certificates.
        return Ok({"put", "--dn", "cn=x,c=KR", "--keyid", SubjectKeyId(dir.path + "/" + file), "--kind", "3", "--in",
                   dir.path + "/" + file});
    };
    EXPECT_EQ(put("none.der").err,
              "reviv put: stored, but `reviv list` will not show this certificate: no key usage\n");
    EXPECT_EQ(put("long.der").err, "");
    // The renewal that ends sooner is the one the entry does not use.
    const auto superseded = [](const std::string &name) {
        // Shared by the answer of put and the text of list --all, which must give the same reason
        // in the same words.
        return "another signing certificate of the same subject, valid as long or longer, is the one '" + name +
               "' uses";
    };
    // Only kim is listed at this point, as lee was set aside, so the name ends in -00. Once park
    // is stored, kim may be -00 or -01, and the name is looked up again below.
    EXPECT_EQ(put("short.der").err, "reviv put: stored, but `reviv list` will not show this certificate: " +
                                        superseded("cn=kim,o=Test,c=KR-00") + "\n");
    EXPECT_EQ(put("park.der").err, "");

    // The names as the token orders them.
    auto r = Ok({"list", "--json"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"name\":\"(cn=kim,o=Test,c=KR-0[01])\"")));
    // Copied here because m refers into r.out, which the next assignment to r replaces.
    const std::string kim = m[1];
    r = Ok({"list", "--all"});
    // Four are stored: kim's longer one and park are listed, lee and kim's shorter one are set
    // aside.
    EXPECT_EQ(r.out.rfind("2 certificates\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("2 certificates set aside, not in the list:\n"), std::string::npos) << r.out;
    // The end date depends on the day of the run, so only its first two digits are compared.
    EXPECT_NE(r.out.find("\n  cn=lee,o=Test,c=KR\n      not after 20"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("subject key identifier " + SubjectKeyId(dir.path + "/none.der") + "\n      no key usage\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("subject key identifier " + SubjectKeyId(dir.path + "/short.der") + "\n      " +
                         superseded(kim) + "\n"),
              std::string::npos)
        << r.out;
    r = Ok({"list", "--all", "--json"});
    EXPECT_NE(r.out.find("{\"setAside\":\"no key usage\",\"subject\":\"cn=lee,o=Test,c=KR\",\"notAfter\":\"20"),
              std::string::npos)
        << r.out;
    r = Ok({"list"});
    EXPECT_EQ(r.out.find("set aside"), std::string::npos) << r.out;

    // Both of kim's certificates go: kim's name no longer resolves, and the
    // words name the one left.
    r = Ok({"delete", "--dn", kim, "--kind", "3"});
    // The name stands for the longer certificate alone, so one object is found; the shorter one
    // stays, under its own key identifier.
    EXPECT_EQ(r.out, "signing certificate: 1 found, 1 deleted\ndeleted 1 object from token 'test'\n");
    // The certificate was stored with kind 3 and is found here with kind 8, so the answer has to
    // say what was deleted and not repeat the kind asked for.
    r = Ok({"delete", "--keyid", SubjectKeyId(dir.path + "/short.der"), "--kind", "8"});
    EXPECT_EQ(r.out, "signing certificate: 1 found, 1 deleted\ndeleted 1 object from token 'test'\n");
    // Called without Ok, which would count the expected exit status 1 as a failure.
    r = RunTool({"get", "--dn", kim, "--what", "signCert", "--out", dir.path + "/out", "--pin-stdin"}, kPin);
    EXPECT_EQ(r.status, 1);
    // With kim gone, park is the first name and ends in -00. lee is still stored but set aside, so
    // it is not among the names.
    EXPECT_NE(r.err.find("reviv: no certificate is named '" + kim +
                         "' (see reviv list)\n"
                         "reviv: the names on the token now:\n"
                         "  cn=park,o=Test,c=KR-00\n"),
              std::string::npos)
        << r.err;
    r = Ok({"delete", "--keyid", "0a0b", "--kind", "8"});
    EXPECT_EQ(r.out, "nothing to delete: key identifier 0a0b holds no object of kind 8 on token 'test'\n");
}

}  // namespace
