// reviv import on SoftHSM2 behind the failing module (tests/failp11), which
// fails or holds the N-th C_CreateObject, C_DestroyObject or C_Sign: at every
// N the token's objects after, read whole by pkcs11-tool, equal those before,
// with someone else's objects on it; --replace keeps the old entry listing
// and signing; a signal at each store undoes and ends the tool by that
// signal; identifiers, random values and exponents the library cannot keep
// are refused, or kept as they are.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/x509v3.h>

#include "npki/npki_vectors.h"
#include "support/softhsm_fixture.h"

using namespace npkitest;

namespace {

struct Outcome {
    int exitCode = -1;  // -1 when it did not exit
    int signal = 0;     // the signal that ended it
    std::string out, err;
};

std::string ReadText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One object of pkcs11-tool's listing per entry: its line at the margin and
// the indented ones below it. Sorted: SoftHSM2 finds objects in no fixed
// order, and pkcs11-tool numbers data objects in the order it met them.
std::vector<std::string> Objects(const std::string &listing) {
    std::vector<std::string> objects;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(at, end - at);
        if (line.rfind("Data object ", 0) == 0) line = "Data object";
        if (!line.empty() && line[0] != ' ' && line[0] != '\t')
            objects.push_back(line + "\n");
        else if (!line.empty() && !objects.empty())
            objects.back() += line + "\n";
        at = end + 1;
    }
    std::sort(objects.begin(), objects.end());
    return objects;
}

class ImportFaults : public softhsm::SoftHsmTest {
protected:
    static void SetUpTestSuite() {
        v = new Vectors;
        MakeVectors(*v);
        const fs::path &d = v->dir;
        folder = d / "cn=홍길동";
        WriteAll(folder / "signCert.der", v->signCert);
        WriteAll(folder / "signPri.key", v->seedCbcWithSha1);
        WriteAll(folder / "kmCert.der", v->kmCert);
        WriteAll(folder / "kmPri.key", v->kmSeedCbc);
        WriteAll(d / "seed.key", v->seedCbc);
        auto at = [&](const char *name) { return (d / name).string(); };
        // Someone else's certificate and public key.
        Shell("openssl pkey -in " + at("other.pem") + " -pubout -outform DER -out " + at("other.pub.der"));
        // The signing key's certificate with an 8-byte key identifier.
        WriteText(d / "short.cnf", "keyUsage = critical, digitalSignature\nsubjectKeyIdentifier = 0102030405060708\n");
        Shell("openssl x509 -req -in " + at("sign.csr") + " -CA " + at("ca.crt") + " -CAkey " + at("ca.pem") +
              " -set_serial 4662 -days 365 -extfile " + at("short.cnf") + " -outform DER -out " + at("short.der"));
        // A key of exponent 3, its certificate and its key file.
        Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_pubexp:3 -out " +
              at("three.pem"));
        WriteText(d / "three.cnf", "keyUsage = critical, digitalSignature\nsubjectKeyIdentifier = hash\n");
        Shell("openssl req -new -key " + at("three.pem") + " -subj '/C=KR/O=yessign/CN=Three' -out " + at("three.csr"));
        Shell("openssl x509 -req -in " + at("three.csr") + " -CA " + at("ca.crt") + " -CAkey " + at("ca.pem") +
              " -set_serial 4663 -days 365 -extfile " + at("three.cnf") + " -outform DER -out " + at("three.der"));
        TestContext t;
        PkeyPtr three = ReadKey(d / "three.pem");
        ASSERT_TRUE(three);
        P8Ptr threeP8(EVP_PKEY2PKCS8(three.get()));
        WriteAll(d / "three.key",
                 SeedKeyFile(t.ctx, kSeedCbc, Der<PKCS8_PRIV_KEY_INFO>(threeP8.get(), i2d_PKCS8_PRIV_KEY_INFO),
                             kPassword, 2048));
        // The signing key with a random value of 100 bits (13 octets, 4 unused).
        PkeyPtr sign = ReadKey(d / "sign.pem");
        ASSERT_TRUE(sign);
        P8Ptr p8(EVP_PKEY2PKCS8(sign.get()));
        unsigned char shortRandom[13] = {0x5a, 0x17, 0xc3, 0x08, 0x9e, 0x41, 0xd2, 0x6b, 0x33, 0xf0, 0x7c, 0x25, 0x10};
        ASN1_OBJECT *oid = OBJ_txt2obj("1.2.410.200004.10.1.1.3", 1);
        PKCS8_pkey_add1_attr_by_OBJ(p8.get(), oid, V_ASN1_BIT_STRING, shortRandom, sizeof shortRandom);
        ASN1_OBJECT_free(oid);
        WriteAll(
            d / "short-random.key",
            SeedKeyFile(t.ctx, kSeedCbc, Der<PKCS8_PRIV_KEY_INFO>(p8.get(), i2d_PKCS8_PRIV_KEY_INFO), kPassword, 2048));
        X509Ptr cert = ReadCert(v->signCert);
        const ASN1_OCTET_STRING *skid = X509_get0_subject_key_id(cert.get());
        ASSERT_NE(skid, nullptr);
        signKeyIdHex = ToHex(ASN1_STRING_get0_data(skid), static_cast<size_t>(ASN1_STRING_length(skid)));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(v->dir, ec);
        delete v;
    }
    void TearDown() override {
        for (const char *name : {"FAILP11_MODULE", "FAILP11_FAIL", "FAILP11_BLOCK", "FAILP11_READY"}) unsetenv(name);
        softhsm::SoftHsmTest::TearDown();
    }

    // The whole token, private objects too.
    std::vector<std::string> Witness() {
        const auto r = pkcs11_tool({"--login", "--pin", softhsm::kPin, "-O"});
        EXPECT_EQ(r.status, 0) << r.output;
        return Objects(r.output);
    }

    // Someone else's certificate and public key, under one key identifier.
    void PutBystanders(const std::string &idHex) {
        const std::string d = v->dir.string();
        for (const auto &[file, type] : {std::pair{"/otherCert.der", "cert"}, std::pair{"/other.pub.der", "pubkey"}}) {
            const auto r = pkcs11_tool({"--login", "--pin", softhsm::kPin, "--write-object", d + file, "--type", type,
                                        "--id", idHex, "--label", "other"});
            ASSERT_EQ(r.status, 0) << r.output;
        }
    }

    // The tool on the failing module in front of SoftHSM2, with faults
    // (FAILP11_FAIL) and a call to hold (FAILP11_BLOCK); for a held call,
    // signal is sent once the module says it holds it.
    static Outcome Tool(const std::vector<std::string> &args, const std::string &input, const std::string &faults = "",
                        const std::string &hold = "", int signal = 0, const char *module = FAILP11_MODULE_PATH) {
        setenv("FAILP11_MODULE", softhsm::kModule, 1);
        faults.empty() ? unsetenv("FAILP11_FAIL") : setenv("FAILP11_FAIL", faults.c_str(), 1);
        hold.empty() ? unsetenv("FAILP11_BLOCK") : setenv("FAILP11_BLOCK", hold.c_str(), 1);
        const fs::path ready = v->dir / "ready", out = v->dir / "out", err = v->dir / "err", in = v->dir / "in";
        std::error_code ec;
        fs::remove(ready, ec);
        setenv("FAILP11_READY", ready.c_str(), 1);
        WriteText(in, input);
        std::vector<std::string> all = {std::string(REVIV_TEST_BINARY_DIR) + "/reviv"};
        all.insert(all.end(), args.begin(), args.end());
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == "@module") all[i] = module;
        std::vector<char *> argv;
        for (auto &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            if (!freopen(in.c_str(), "r", stdin) || !freopen(out.c_str(), "w", stdout) ||
                !freopen(err.c_str(), "w", stderr))
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        Outcome r;
        if (!hold.empty()) {
            // The state, not a moment: the module wrote the file as it began to hold the call.
            int status = 0;
            while (!fs::exists(ready) && waitpid(pid, &status, WNOHANG) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(fs::exists(ready)) << "the call was never held";
            if (fs::exists(ready)) kill(pid, signal);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        r.out = ReadText(out);
        r.err = ReadText(err);
        return r;
    }
    static Outcome Import(std::vector<std::string> args, const std::string &faults = "", const std::string &hold = "",
                          int signal = 0) {
        args.insert(args.begin(), {"import", "--module", "@module", "--password-stdin", "--pin-stdin"});
        return Tool(args, std::string(kPassword) + "\n" + softhsm::kPin + "\n", faults, hold, signal);
    }
    // The name the import printed.
    static std::string Listed(const Outcome &r) {
        const size_t at = r.out.find("listed as ");
        if (at == std::string::npos) return {};
        return r.out.substr(at + 10, r.out.find('\n', at) - at - 10);
    }
    // A signature by the entry listed as name, verified by the token: reviv sign, then reviv verify.
    static void SignsAndVerifies(const std::string &name) {
        const std::string data = (v->dir / "data").string(), sig = (v->dir / "data.sig").string();
        WriteText(v->dir / "data", "one signature\n");
        const std::string pin = std::string(softhsm::kPin) + "\n";
        const Outcome s = Tool(
            {"sign", "--module", softhsm::kModule, "--pin-stdin", "--dn", name, "--in", data, "--out", sig}, pin);
        EXPECT_EQ(s.exitCode, 0) << s.out << s.err;
        const Outcome ver = Tool(
            {"verify", "--module", softhsm::kModule, "--pin-stdin", "--dn", name, "--in", data, "--sig", sig}, pin);
        EXPECT_EQ(ver.exitCode, 0) << ver.out << ver.err;
    }

    static Vectors *v;
    static fs::path folder;
    static std::string signKeyIdHex;
};
Vectors *ImportFaults::v = nullptr;
fs::path ImportFaults::folder;
std::string ImportFaults::signKeyIdHex;

const char kAsItWas[] = "the objects it wrote were deleted: the token is as it was\n";

// Every store and the check's signature failing in turn, beside someone
// else's objects: the token after equals the token before.
TEST_F(ImportFaults, EveryFailureLeavesTheTokenAsItWas) {
    PutBystanders("0a0b0c0d0e0f10111213141516171819");
    struct Case {
        std::string faults, err;
    };
    std::vector<Case> cases;
    const char *what[] = {"the key-management certificate",
                          "the key-management private key",
                          "the key-management public key",
                          "the signing certificate",
                          "the signing private key",
                          "the signing public key",
                          "the random value"};
    for (int n = 1; n <= 7; ++n)
        cases.push_back(
            {"C_CreateObject:" + std::to_string(n),
             std::string("storing ") + what[n - 1] + " failed: PXAPI_HSM_PutInfoFromSKID: 49; " + kAsItWas});
    cases.push_back({"C_Sign:1", std::string("the check after storing failed: PXAPI_HSM_ComputeSign: 6; ") + kAsItWas});
    // The token gone read-only at the first write.
    cases.push_back({"C_CreateObject:1:0xe2", kAsItWas});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.faults);
        const std::vector<std::string> before = Witness();
        const Outcome r = Import({folder.string()}, c.faults);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(Witness(), before);
    }
    // An undo that fails too says so, and how much it left.
    const std::vector<std::string> before = Witness();
    const Outcome r = Import({folder.string()}, "C_CreateObject:4,C_DestroyObject:2");
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("destroying what this import wrote failed too (1 object left)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("as it was"), std::string::npos) << r.err;
    EXPECT_EQ(Witness().size(), before.size() + 1);
}

// Someone else's certificate and public key under the signing certificate's
// key identifier: refused before anything is written, each named.
TEST_F(ImportFaults, ObjectsUnderTheSameKeyIdentifierAreRefusedByName) {
    PutBystanders(signKeyIdHex);
    const std::vector<std::string> before = Witness();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{folder.string()}, std::vector<std::string>{"--replace", folder.string()}}) {
        SCOPED_TRACE(args.front());
        const Outcome r = Import(args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("under key identifier " + signKeyIdHex + " that are not of an entry this import replaces"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("a certificate (label 'other', subject CN=Other,C=KR)"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("a public key (label 'other', no subject)"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was stored"), std::string::npos) << r.err;
        EXPECT_EQ(Witness(), before);
    }
}

// --replace failing at each store, at the check and at the old entry's
// first destroy: the old entry still lists and signs.
TEST_F(ImportFaults, ReplaceKeepsTheOldEntryUntilTheNewOneSigns) {
    PutBystanders("0a0b0c0d0e0f10111213141516171819");
    const Outcome first = Import({folder.string()});
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const std::string name = Listed(first);
    ASSERT_FALSE(name.empty());
    const std::vector<std::string> before = Witness();
    ASSERT_EQ(before.size(), 9u);
    const std::string kept = "the objects it wrote were deleted; the old entry was not touched: the token is as it was";
    std::vector<std::string> faults;
    for (int n = 1; n <= 7; ++n) faults.push_back("C_CreateObject:" + std::to_string(n));
    faults.push_back("C_Sign:1");
    for (const std::string &f : faults) {
        SCOPED_TRACE(f);
        const Outcome r = Import({"--replace", folder.string()}, f);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(kept), std::string::npos) << r.err;
        EXPECT_EQ(Witness(), before);
        SignsAndVerifies(name);
    }
    // Done: the same files give the same objects, the old ones gone.
    const Outcome replaced = Import({"--replace", folder.string()});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.out << replaced.err;
    EXPECT_NE(replaced.out.find("deleted the objects of"), std::string::npos) << replaced.out;
    EXPECT_EQ(Witness(), before);
    SignsAndVerifies(Listed(replaced));
    // An old object that does not go: the new entry stays, and the words say so.
    const Outcome stuck = Import({"--replace", folder.string()}, "C_DestroyObject:1");
    EXPECT_EQ(stuck.exitCode, 1) << stuck.out << stuck.err;
    EXPECT_NE(stuck.err.find("the new objects are stored and sign, but 1 of the old entry's 7 objects could not be "
                             "deleted"),
              std::string::npos)
        << stuck.err;
    EXPECT_EQ(Witness().size(), before.size() + 1);
    // The check once the old entry went fails: the new objects go too, and the words say the entry is gone.
    const Outcome lost = Import({"--replace", folder.string()}, "C_Sign:2");
    EXPECT_EQ(lost.exitCode, 1) << lost.out << lost.err;
    EXPECT_NE(lost.err.find("the old entry was deleted, then the new one failed its check: PXAPI_HSM_ComputeSign: 6; "
                            "its objects were deleted too: the token no longer holds this certificate"),
              std::string::npos)
        << lost.err;
    EXPECT_EQ(Witness().size(), 2u);  // someone else's two
}

// SIGTERM, SIGINT and SIGHUP while a store or the check's signature is held:
// the import undoes, then ends by the signal itself.
TEST_F(ImportFaults, SignalAtEachStoreUndoesAndEndsByTheSignal) {
    PutBystanders("0a0b0c0d0e0f10111213141516171819");
    const std::vector<std::string> before = Witness();
    struct Case {
        std::string hold;
        int signal;
    };
    std::vector<Case> cases;
    for (int n = 1; n <= 7; ++n) cases.push_back({"C_CreateObject:" + std::to_string(n), SIGTERM});
    cases.push_back({"C_Sign:1", SIGTERM});
    cases.push_back({"C_CreateObject:7", SIGINT});
    cases.push_back({"C_CreateObject:3", SIGHUP});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hold + " " + strsignal(c.signal));
        const Outcome r = Import({folder.string()}, "", c.hold, c.signal);
        EXPECT_EQ(r.exitCode, -1) << r.out << r.err;
        EXPECT_EQ(r.signal, c.signal) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("interrupted (") + strsignal(c.signal) + ")"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(kAsItWas), std::string::npos) << r.err;
        EXPECT_EQ(Witness(), before);
    }
}

// What the library cannot keep is refused before the token is written: an
// 8-byte key identifier, a random value of 100 bits.
TEST_F(ImportFaults, IdentifiersAndRandomValuesTheLibraryCannotFindAreRefused) {
    PutBystanders("0a0b0c0d0e0f10111213141516171819");
    const std::vector<std::string> before = Witness();
    const std::string d = v->dir.string();
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--cert", d + "/short.der", "--key", d + "/seed.key"},
         d + "/short.der: its subject key identifier has 8 bytes; the library finds keys by 20-byte identifiers"},
        {{"--cert", d + "/signCert.der", "--key", d + "/short-random.key"},
         d + "/short-random.key: its random value has 100 bits; the identity check (reviv identify) takes 160"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Outcome r = Import(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was stored"), std::string::npos) << r.err;
        EXPECT_EQ(Witness(), before);
    }
}

// A key of exponent 3: its public key on the token is its own, so the
// token verifies what it signs.
TEST_F(ImportFaults, KeyOfExponentThreeSignsAndVerifies) {
    const std::string d = v->dir.string();
    const Outcome r = Import({"--cert", d + "/three.der", "--key", d + "/three.key"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    SignsAndVerifies(Listed(r));
}

}  // namespace
