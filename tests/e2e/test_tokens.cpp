// The whole cycle through the exports on each token implementation, with
// pkcs11-tool and libcrypto as witnesses: key pairs of both uses, certificates
// for them, the list by display name, signatures, the random value, an imported
// key, the space figures, deletion of every kind, and the choice of token.
// Each row of the table is one implementation; what a token cannot do is a
// result in its row. The last row is SoftHSM2 in another process, reached
// through p11-kit's remoting: p11-kit-client.so in this process, `p11-kit
// server` on a socket.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cert/user_cert.h"
#include "cli/run_tool.h"
#include "reviv.h"
#include "support/daemon.h"
#include "support/hex.h"
#include "support/opencryptoki_fixture.h"
#include "support/p11kit_fixture.h"
#include "support/px_bin.h"
#include "support/rsa_sha256.h"
#include "support/softhsm_fixture.h"
#include "support/tpm2_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using softhsm::CommandResult;
using support::Bin;
using support::Of;
using support::ToHex;
using support::ToUpperHex;

// One initialised token of a bench: its label and user PIN.
struct TokenPins {
    const char *label, *pin;
};

// The tokens of one implementation, made by its fixture and gone with it.
class Bench {
public:
    virtual ~Bench() = default;
    virtual CommandResult Tool(const std::vector<std::string> &args, const char *label) const = 0;
};

template <class Token>
class BenchOf : public Bench {
public:
    template <class... A>
    explicit BenchOf(A... a) : token_(a...) {}
    Token &token() { return token_; }
    CommandResult Tool(const std::vector<std::string> &args, const char *label) const override {
        return token_.pkcs11_tool(args, label);
    }

private:
    Token token_;
};

struct TokenRow {
    const char *name;
    const char *module;
    TokenPins tokens[2];  // in slot order; a spare uninitialised slot follows the last one made, if the row has one
    bool (*available)();
    std::function<std::unique_ptr<Bench>(int initialised)> make;
    // PutInfo of a PKCS#1 private key: 0, or the CK_RV of a token that imports
    // private keys only through its own tools.
    int importPrivateKey;
    // The driver leaks blocks that only its own code could name: a tool run
    // that unloads it is not leak-checked under AddressSanitizer.
    bool driverLeaks;
    // The slots `reviv tokens` shows with one initialised token: the
    // implementation's spare slots and any it always has.
    int slotsWithOneToken;
};

void PrintTo(const TokenRow &row, std::ostream *out) { *out << row.name; }

const TokenRow kRows[] = {
    {"SoftHSM2",
     softhsm::kModule,
     {{"test", "1234"}, {"second", "4321"}},
     softhsm::available,
     [](int initialised) -> std::unique_ptr<Bench> {
         auto b = std::make_unique<BenchOf<softhsm::Token>>(initialised > 0);
         if (initialised > 1) b->token().add_token("second", "4321", "8765");
         return b;
     },
     0,
     false,
     2},
    {"opencryptoki",
     opencryptoki::kModule,
     {{opencryptoki::kTokens[0].label, opencryptoki::kTokens[0].pin},
      {opencryptoki::kTokens[1].label, opencryptoki::kTokens[1].pin}},
     opencryptoki::available,
     [](int initialised) -> std::unique_ptr<Bench> {
         return std::make_unique<BenchOf<opencryptoki::Token>>(initialised);
     },
     0,
     true,
     2},
    {"tpm2_pkcs11",
     tpm2::kModule,
     {{tpm2::kTokens[0].label, tpm2::kTokens[0].pin}, {tpm2::kTokens[1].label, tpm2::kTokens[1].pin}},
     tpm2::available,
     [](int initialised) -> std::unique_ptr<Bench> { return std::make_unique<BenchOf<tpm2::Token>>(initialised); },
     static_cast<int>(CKR_ATTRIBUTE_VALUE_INVALID),
     false,
     2},
    // The server serves the tokens by label, so SoftHSM2's spare slot stays
    // behind (served whole, the module shows it, and C_OpenSession there
    // answers CKR_TOKEN_NOT_RECOGNIZED, as SoftHSM2 does in the process).
    {"p11kit",
     p11kit::kModule,
     {{p11kit::kTokens[0].label, p11kit::kTokens[0].pin}, {p11kit::kTokens[1].label, p11kit::kTokens[1].pin}},
     p11kit::available,
     [](int initialised) -> std::unique_ptr<Bench> { return std::make_unique<BenchOf<p11kit::Token>>(initialised); },
     0,
     false,
     1},
};

// 김철수 in UTF-8 for the certificate, in EUC-KR for the name texts.
const std::string kKimUtf8 = "\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98";
const std::string kKimText = "cn=\xb1\xe8\xc3\xb6\xbc\xf6,o=Test,c=KR";
const std::string kLeeText = "cn=Lee,o=Test,c=KR";
const std::string kMessage = "sign me by name";

PKey FromRsaPublicKey(const Bytes &der) {
    const unsigned char *p = der.data();
    return PKey(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
}

using rsa_sha256::DigestInfo;
using rsa_sha256::Verifies;

Bytes LibcryptoSign(EVP_PKEY *key, const std::string &message) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t length = 0;
    Bytes out;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(message.data()),
                       message.size()) == 1) {
        out.resize(length);
        if (EVP_DigestSign(ctx, out.data(), &length, reinterpret_cast<const unsigned char *>(message.data()),
                           message.size()) != 1)
            out.clear();
        out.resize(length);
    }
    EVP_MD_CTX_free(ctx);
    return out;
}

// What ComputeSign makes of the message under a name.
int SignByName(const std::string &name, const std::string &message, Bytes *signature) {
    Bytes data = DigestInfo(message);
    PX_BIN in = Bin(data), sig = {0, nullptr};
    const int rc = PXAPI_HSM_ComputeSign(name.c_str(), &in, &sig);
    *signature = Of(sig);
    PXAPI_BIN_Reset(&sig);
    return rc;
}

int VerifyByName(const std::string &name, const std::string &message, const Bytes &signature) {
    Bytes data = DigestInfo(message), copy = signature;
    PX_BIN in = Bin(data), sig = Bin(copy);
    return PXAPI_HSM_VerifySign(name.c_str(), &in, &sig);
}

struct Pair {
    int rc = -1;
    Bytes id, publicKey;
};

Pair Generate(int sign) {
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    Pair p;
    p.rc = PXAPI_HSM_GenKeyPair(2048, sign, &id, &pub);
    p.id = Of(id);
    p.publicKey = Of(pub);
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
    if (p.rc == 0) EXPECT_EQ(PXAPI_HSM_SetKeyUse(p.id.data(), sign), 0);
    return p;
}

int Put(const std::string &name, const Bytes *id, const Bytes &value, unsigned kind) {
    Bytes idCopy = id ? *id : Bytes{}, valueCopy = value;
    PX_BIN keyId = Bin(idCopy), data = Bin(valueCopy);
    return PXAPI_HSM_PutInfo(name.c_str(), id ? &keyId : nullptr, &data, kind);
}

Bytes GetData(const std::string &name, const char *what, int *rc) {
    PX_BIN out = {0, nullptr};
    *rc = PXAPI_HSM_GetData(name.c_str(), what, &out);
    Bytes value = *rc == 0 ? Of(out) : Bytes{};
    PXAPI_BIN_Reset(&out);
    return value;
}

Bytes Certify(EVP_PKEY *publicKey, const std::vector<certtest::NameEntry> &subject, const std::string &usage,
              const Bytes &skid) {
    certtest::UserCert spec;
    spec.subject = subject;
    spec.keyUsage = usage;
    spec.skid = skid;
    spec.publicKey = publicKey;
    return certtest::MakeUserCert(spec);
}

std::vector<std::string> DnNames() {
    HSM_DN_LIST list = {};
    EXPECT_EQ(PXAPI_HSM_GetDnList(&list), 0);
    std::vector<std::string> names;
    for (int i = 0; i < list.count && i < HSM_DN_MAX_ITEMS; ++i) {
        EXPECT_EQ(list.items[i].signAlg, 0x50001) << list.items[i].name;
        names.emplace_back(list.items[i].name);
    }
    return names;
}

// One object as pkcs11-tool --list-objects shows it.
struct Listed {
    std::string type;  // "Private Key", "Public Key", "Certificate", "Data"
    std::string label, id, access;
    bool operator==(const Listed &o) const {
        return type == o.type && label == o.label && id == o.id && access == o.access;
    }
};

std::ostream &operator<<(std::ostream &out, const Listed &o) {
    return out << o.type << " '" << o.label << "' " << o.id << " (" << o.access << ")";
}

class EndToEnd : public ::testing::TestWithParam<TokenRow> {
protected:
    void SetUp() override {
        if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " is not installed";
    }
    void TearDown() override {
        PXAPI_HSM_Close();
        PXAPI_HSM_UnloadHSM();
        bench_.reset();
    }

    void Make(int initialised) { bench_ = GetParam().make(initialised); }
    const TokenPins &First() const { return GetParam().tokens[0]; }

    std::vector<Listed> Objects() {
        auto r = bench_->Tool({"--login", "--pin", First().pin, "--list-objects"}, First().label);
        EXPECT_EQ(r.status, 0) << r.output;
        std::vector<Listed> out;
        std::istringstream in(r.output);
        std::string line;
        // The value after "  name:", empty when there is none.
        auto field = [&](const char *name) -> std::optional<std::string> {
            const std::string key = std::string("  ") + name + ":";
            if (line.rfind(key, 0) != 0) return std::nullopt;
            const size_t start = line.find_first_not_of(' ', key.size());
            return start == std::string::npos ? std::string() : line.substr(start);
        };
        while (std::getline(in, line)) {
            bool started = false;
            for (const char *type : {"Private Key", "Public Key", "Certificate", "Data"})
                if (!started && (line.rfind(std::string(type) + " Object", 0) == 0 ||
                                 line.rfind(std::string(type) + " object", 0) == 0)) {
                    out.push_back({type, "", "", ""});
                    started = true;
                }
            if (started || out.empty()) continue;
            if (auto v = field("label")) out.back().label = *v;
            if (auto v = field("ID")) out.back().id = *v;
            if (auto v = field("Access")) out.back().access = *v;
        }
        return out;
    }

    static size_t Count(const std::vector<Listed> &objects, const std::string &type, const Bytes &id) {
        return std::count_if(objects.begin(), objects.end(), [&](const Listed &o) {
            return o.type == type &&
                   (type == "Data" ? o.label.find(ToUpperHex(id)) != std::string::npos : o.id == ToHex(id));
        });
    }

    ToolResult Tool(const std::vector<std::string> &args) const {
        const char *old = std::getenv("ASAN_OPTIONS");
        const std::string saved = old ? old : "";
        if (GetParam().driverLeaks) setenv("ASAN_OPTIONS", (saved + (old ? ":" : "") + "detect_leaks=0").c_str(), 1);
        ToolResult r = RunTool(args, std::string(First().pin) + "\n");
        if (old)
            setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        return r;
    }

    std::unique_ptr<Bench> bench_;
};

// Whether pkcs11-tool's access words say the key can be taken off the token.
bool Extractable(const std::string &access) {
    std::istringstream words(access);
    std::string word;
    while (std::getline(words, word, ',')) {
        word.erase(0, word.find_first_not_of(' '));
        if (word == "extractable") return true;
    }
    return false;
}

TEST_P(EndToEnd, WholeCycle) {
    Make(1);
    const TokenRow &row = GetParam();
    ASSERT_EQ(PXAPI_HSM_LoadHSM(row.module), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login(First().pin), 0);
    unsigned long space[4] = {};
    EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&space[0], &space[1], &space[2], &space[3]), 0);

    // Key pairs of both uses; their private keys stay on the token.
    const Pair sign = Generate(1), km = Generate(0);
    ASSERT_EQ(sign.rc, 0);
    ASSERT_EQ(km.rc, 0);
    auto objects = Objects();
    EXPECT_EQ(objects.size(), 4u);
    for (const auto &id : {sign.id, km.id}) {
        EXPECT_EQ(Count(objects, "Private Key", id), 1u) << ToHex(id);
        EXPECT_EQ(Count(objects, "Public Key", id), 1u) << ToHex(id);
    }
    for (const auto &o : objects)
        if (o.type == "Private Key") EXPECT_FALSE(Extractable(o.access)) << o;

    // Certificates with the key identifier as SKI, and the list by display name.
    PKey signPub = FromRsaPublicKey(sign.publicKey), kmPub = FromRsaPublicKey(km.publicKey);
    ASSERT_TRUE(signPub && kmPub);
    const std::vector<certtest::NameEntry> kim = {{"C", "KR"}, {"O", "Test"}, {"CN", kKimUtf8, MBSTRING_UTF8}};
    const Bytes signCert = Certify(signPub.get(), kim, "digitalSignature,nonRepudiation", sign.id);
    const Bytes kmCert = Certify(kmPub.get(), kim, "keyEncipherment", km.id);
    ASSERT_EQ(Put(kKimText, &sign.id, signCert, HSM_OBJ_SIGN_CERT), 0);
    ASSERT_EQ(Put(kKimText, &km.id, kmCert, HSM_OBJ_KM_CERT), 0);
    // The token's order of the certificates decides whether the two share a
    // display name; each name gives back its own certificate.
    std::string signName, kmName;
    const auto names = DnNames();
    ASSERT_TRUE(names.size() == 1 || names.size() == 2) << names.size();
    for (const auto &name : names) {
        EXPECT_EQ(name.rfind(kKimText + "-0", 0), 0u) << name;
        int rc = 0;
        if (GetData(name, "signCert", &rc) == signCert) signName = name;
        if (GetData(name, "kmCert", &rc) == kmCert) kmName = name;
    }
    ASSERT_FALSE(signName.empty());
    ASSERT_FALSE(kmName.empty());

    // Signing by display name, verified by libcrypto and by the token.
    Bytes signature;
    ASSERT_EQ(SignByName(signName, kMessage, &signature), 0);
    EXPECT_TRUE(Verifies(signPub.get(), kMessage, signature));
    EXPECT_EQ(VerifyByName(signName, kMessage, signature), 0);
    Bytes altered = signature;
    altered[100] ^= 0x10;
    EXPECT_NE(VerifyByName(signName, kMessage, altered), 0);

    // The identity random value, under the signing identifier of the name.
    Bytes random(20);
    RAND_bytes(random.data(), 20);
    ASSERT_EQ(Put(signName, nullptr, random, HSM_OBJ_RANDOM), 0);
    objects = Objects();
    EXPECT_EQ(Count(objects, "Data", sign.id), 1u);
    int rc = 0;
    EXPECT_EQ(GetData(signName, "random", &rc), random);
    EXPECT_EQ(rc, 0);

    // A PKCS#1 key made elsewhere, with its public key and certificate. A
    // token that refuses the private key keeps nothing of it.
    PKey lee(EVP_RSA_gen(2048), EVP_PKEY_free);
    unsigned char *der = nullptr;
    const int derLength = i2d_PrivateKey(lee.get(), &der);
    const Bytes leeKey(der, der + derLength);
    OPENSSL_free(der);
    const Bytes leeId = support::FromHex("4c65654c65654c65654c65654c65654c65654c65");
    const Bytes leeCert = Certify(lee.get(), {{"C", "KR"}, {"O", "Test"}, {"CN", "Lee"}},
                                  "digitalSignature,nonRepudiation", leeId);
    const auto beforeImport = Objects();
    EXPECT_EQ(Put(kLeeText, &leeId, leeKey, HSM_OBJ_SIGN_PRIVATE_KEY), row.importPrivateKey);
    const bool imported = row.importPrivateKey == 0;
    if (!imported) EXPECT_EQ(Objects(), beforeImport);
    ASSERT_EQ(Put(kLeeText, &leeId, leeCert, HSM_OBJ_SIGN_PUBLIC_KEY), 0);
    ASSERT_EQ(Put(kLeeText, &leeId, leeCert, HSM_OBJ_SIGN_CERT), 0);
    objects = Objects();
    EXPECT_EQ(Count(objects, "Private Key", leeId), imported ? 1u : 0u);
    EXPECT_EQ(Count(objects, "Public Key", leeId), 1u);
    EXPECT_EQ(Count(objects, "Certificate", leeId), 1u);
    for (const auto &o : objects)
        if (o.type == "Private Key" && o.id == ToHex(leeId)) EXPECT_FALSE(Extractable(o.access)) << o;
    std::string leeName;
    for (const auto &name : DnNames())
        if (name.rfind(kLeeText + "-", 0) == 0) leeName = name;
    ASSERT_FALSE(leeName.empty());
    Bytes leeSignature;
    if (imported) {
        EXPECT_EQ(SignByName(leeName, kMessage, &leeSignature), 0);
        EXPECT_TRUE(Verifies(lee.get(), kMessage, leeSignature));
    } else {
        EXPECT_NE(SignByName(leeName, kMessage, &leeSignature), 0);
    }
    EXPECT_EQ(VerifyByName(leeName, kMessage, LibcryptoSign(lee.get(), kMessage)), 0);

    // A further pair, used through the last generated identifier.
    const Pair spare = Generate(1);
    ASSERT_EQ(spare.rc, 0);
    PKey sparePub = FromRsaPublicKey(spare.publicKey);
    ASSERT_EQ(SignByName("", kMessage, &signature), 0);
    EXPECT_TRUE(Verifies(sparePub.get(), kMessage, signature));

    // A signature never made (length 0) and one cut short: neither may leave
    // the verify operation active (tpm2-pkcs11 keeps it after CKR_ARGUMENTS_BAD),
    // or the searches of the deletes below would meet CKR_OPERATION_ACTIVE.
    EXPECT_EQ(VerifyByName(signName, kMessage, Bytes{}), -1);
    EXPECT_NE(VerifyByName(signName, kMessage, Bytes(3, 1)), 0);

    // Deletion: every kind by name and by identifier, the token as witness.
    struct Step {
        const char *what;
        std::function<int()> remove;
        const char *type;
        const Bytes *id;
    };
    const Step steps[] = {
        {"Lee's private key by name", [&] { return PXAPI_HSM_DeleteHSMInfo(leeName.c_str(), 1); }, "Private Key",
         &leeId},
        {"Lee's public key by name", [&] { return PXAPI_HSM_DeleteHSMInfo(leeName.c_str(), 2); }, "Public Key", &leeId},
        {"Lee's certificate by name", [&] { return PXAPI_HSM_DeleteHSMInfo(leeName.c_str(), 3); }, "Certificate",
         &leeId},
        {"Kim's random value by identifier", [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(sign.id.data(), 20, 7); },
         "Data", &sign.id},
        {"Kim's key-management certificate by identifier",
         [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(km.id.data(), 20, 6); }, "Certificate", &km.id},
        {"Kim's key-management private key by identifier",
         [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(km.id.data(), 20, 4); }, "Private Key", &km.id},
        {"Kim's key-management public key by identifier",
         [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(km.id.data(), 20, 5); }, "Public Key", &km.id},
        {"Kim's signing objects by name", [&] { return PXAPI_HSM_DeleteHSMInfo(signName.c_str(), 8); }, nullptr,
         &sign.id},
        {"the further pair by identifier", [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(spare.id.data(), 20, 8); },
         nullptr, &spare.id},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(step.remove(), 0) << step.what;
        objects = Objects();
        for (const char *type : {"Private Key", "Public Key", "Certificate", "Data"})
            if (step.type == nullptr || std::string(type) == step.type)
                EXPECT_EQ(Count(objects, type, *step.id), 0u) << step.what << ": " << type;
    }
    EXPECT_EQ(Objects(), std::vector<Listed>{});
    GetData(signName, "signCert", &rc);
    EXPECT_NE(rc, 0);
}

// With two initialised tokens and the spare slot, the session opens on the
// last initialised token of the slot list (SoftHSM2 orders its slots by serial
// number, so pkcs11-tool tells which that is): its PIN logs in, and a pair
// generated there is on it.
TEST_P(EndToEnd, OpensTheLastInitialisedToken) {
    Make(2);
    auto slots = bench_->Tool({"--list-token-slots"}, First().label);
    ASSERT_EQ(slots.status, 0) << slots.output;
    const TokenPins *last = nullptr;
    std::istringstream in(slots.output);
    for (std::string line; std::getline(in, line);)
        for (const auto &t : GetParam().tokens)
            if (line == std::string("  token label        : ") + t.label) last = &t;
    ASSERT_NE(last, nullptr) << slots.output;

    ASSERT_EQ(PXAPI_HSM_LoadHSM(GetParam().module), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(PXAPI_HSM_Login(last->pin), 0);
    unsigned long space[4] = {};
    EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&space[0], &space[1], &space[2], &space[3]), 0);
    const Pair p = Generate(1);
    ASSERT_EQ(p.rc, 0);
    for (const auto &t : GetParam().tokens) {
        auto listed = bench_->Tool({"--login", "--pin", t.pin, "--list-objects"}, t.label);
        EXPECT_EQ(listed.status, 0) << listed.output;
        EXPECT_EQ(listed.output.find(ToHex(p.id)) != std::string::npos, &t == last) << t.label << listed.output;
    }
}

// Only the spare slot: Open says why it fails, and so does the tool, naming the module.
TEST_P(EndToEnd, NoInitialisedTokenIsSaidSo) {
    Make(0);
    ASSERT_EQ(PXAPI_HSM_LoadHSM(GetParam().module), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_Open(), -1);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("Open fail: no slot has an initialised token\n"), std::string::npos) << trace;
    PXAPI_HSM_UnloadHSM();

    auto r = Tool({"list", "--module", GetParam().module, "--pin-stdin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("reviv: ") + GetParam().module + " has no initialised token"), std::string::npos)
        << r.err;
}

// The tool on a PKCS#1 private key: stored, or the token's refusal in plain words.
TEST_P(EndToEnd, ToolImportsAPrivateKeyOrSaysWhyNot) {
    Make(1);
    PKey key(EVP_RSA_gen(2048), EVP_PKEY_free);
    unsigned char *der = nullptr;
    const int derLength = i2d_PrivateKey(key.get(), &der);
    const std::string file = daemons::make_temp_dir("reviv-e2e-key") + "/key.der";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(der), derLength);
    }
    OPENSSL_free(der);
    auto r = Tool({"put", "--module", GetParam().module, "--dn", "cn=Lee", "--keyid", "4c6565", "--kind", "1", "--in",
                   file, "--pin-stdin"});
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
    const bool imported = GetParam().importPrivateKey == 0;
    EXPECT_EQ(r.status, imported ? 0 : 1) << r.err;
    EXPECT_EQ(r.err.find("imports them only with its own tools") != std::string::npos, !imported) << r.err;
    EXPECT_EQ(Objects().size(), imported ? 1u : 0u);
}

// reviv import of an NPKI folder (a PBES2 key file): stored, listed and signed
// with on a token that takes private keys; on one that does not, the stores
// before the refused one deleted again and the token as it was.
TEST_P(EndToEnd, ToolImportsAnNpkiFolderOrLeavesTheTokenAsItWas) {
    Make(1);
    const std::string dir = daemons::make_temp_dir("reviv-e2e-npki"), folder = dir + "/cn=Lee";
    std::filesystem::create_directories(folder);
    {
        std::ofstream cnf(dir + "/sign.cnf");
        cnf << "[req]\ndistinguished_name = dn\n[dn]\n[sign]\n"
               "keyUsage = critical, digitalSignature, nonRepudiation\nsubjectKeyIdentifier = hash\n";
    }
    const std::vector<std::vector<std::string>> make = {
        {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", dir + "/sign.pem"},
        {"openssl", "req", "-x509", "-new", "-key", dir + "/sign.pem", "-config", dir + "/sign.cnf", "-extensions",
         "sign", "-subj", "/C=KR/O=Test/CN=Lee", "-days", "30", "-outform", "DER", "-out", folder + "/signCert.der"},
        {"openssl", "pkcs8", "-topk8", "-in", dir + "/sign.pem", "-v2", "aes-128-cbc", "-iter", "2048", "-outform",
         "DER", "-out", folder + "/signPri.key", "-passout", "pass:qwer1234!"},
    };
    for (const auto &command : make) ASSERT_EQ(softhsm::run_command(command).status, 0) << command[1];

    const char *old = std::getenv("ASAN_OPTIONS");
    const std::string saved = old ? old : "";
    if (GetParam().driverLeaks) setenv("ASAN_OPTIONS", (saved + (old ? ":" : "") + "detect_leaks=0").c_str(), 1);
    const ToolResult r = RunTool({"import", "--module", GetParam().module, "--password-stdin", "--pin-stdin", folder},
                                 std::string("qwer1234!\n") + First().pin + "\n");
    if (old)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    std::filesystem::remove_all(dir);

    const bool imported = GetParam().importPrivateKey == 0;
    EXPECT_EQ(r.status, imported ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(
        r.out.find("a signature made with the stored key verifies against the certificate\n") != std::string::npos,
        imported)
        << r.out;
    EXPECT_EQ(r.err.find("storing the signing private key failed") != std::string::npos, !imported) << r.err;
    EXPECT_EQ(r.err.find("the token is as it was") != std::string::npos, !imported) << r.err;
    // The certificate and both keys, or nothing.
    EXPECT_EQ(Objects().size(), imported ? 3u : 0u);
}

// The tool's token commands, as a user runs them: the slots, a key pair and
// its certificate, the list by display name, a signature that libcrypto
// verifies, the memory figures, and the deletion, with pkcs11-tool as witness.
TEST_P(EndToEnd, ToolCycle) {
    Make(1);
    // The files of the commands, gone with the test however it ends.
    struct Folder {
        std::string path;
        ~Folder() { std::filesystem::remove_all(path); }
    } const folder{daemons::make_temp_dir("reviv-e2e-tool")};
    auto file = [&](const char *name) { return folder.path + "/" + name; };
    // The command with the row's module and the PIN on standard input.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--module", GetParam().module});
        if (args[0] != "tokens" && args[0] != "space") args.push_back("--pin-stdin");
        return Tool(args);
    };

    ToolResult r = run({"tokens"});
    EXPECT_EQ(r.status, 0) << r.err;
    const int slots = GetParam().slotsWithOneToken;
    EXPECT_EQ(r.out.rfind(std::to_string(slots) + (slots == 1 ? " slot\n" : " slots\n"), 0), 0u) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("\n\\* +[0-9]+ +") + First().label + " "))) << r.out;

    r = run({"genkey", "--pub-out", file("sign.pub")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^keyid ([0-9a-f]{40})\n"))) << r.out;
    const std::string keyId = m[1];
    r = run({"setkeyuse", keyId});
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream pubIn(file("sign.pub"), std::ios::binary);
    const Bytes pubDer((std::istreambuf_iterator<char>(pubIn)), std::istreambuf_iterator<char>());
    PKey pub = FromRsaPublicKey(pubDer);
    ASSERT_TRUE(pub);
    const Bytes cert = Certify(pub.get(), {{"C", "KR"}, {"O", "Test"}, {"CN", "Lee"}},
                               "digitalSignature,nonRepudiation", support::FromHex(keyId));
    std::ofstream(file("sign.der"), std::ios::binary)
        .write(reinterpret_cast<const char *>(cert.data()), static_cast<std::streamsize>(cert.size()));
    r = run({"put", "--dn", kLeeText, "--keyid", keyId, "--kind", "3", "--in", file("sign.der")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string onToken = std::string(" on token '") + First().label + "'";
    EXPECT_EQ(r.out, "stored kind 3 (" + std::to_string(cert.size()) + " bytes)" + onToken + "\n");

    r = run({"list", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^\\{\"name\":\"(cn=Lee,o=Test,c=KR-0[^\"]*)\""))) << r.out;
    const std::string name = m[1];

    std::ofstream(file("message")) << kMessage;
    r = run({"sign", "--dn", name, "--in", file("message"), "--out", file("sig")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "signature 256 bytes\n");
    std::ifstream sigIn(file("sig"), std::ios::binary);
    EXPECT_TRUE(Verifies(pub.get(), kMessage,
                         Bytes((std::istreambuf_iterator<char>(sigIn)), std::istreambuf_iterator<char>())));

    r = run({"space"});
    EXPECT_EQ(r.status, 0) << r.err;

    r = run({"delete", "--dn", name, "--kind", "8"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("signing private key: 1 found, 1 deleted\nsigning public key: 1 found, 1 deleted\n"
                                 "signing certificate: 1 found, 1 deleted\ndeleted 3 objects from token '") +
                         First().label + "'\n")
        << r.out;
    EXPECT_EQ(Objects(), std::vector<Listed>{});
}

INSTANTIATE_TEST_SUITE_P(Tokens, EndToEnd, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<TokenRow> &info) { return std::string(info.param.name); });

}  // namespace
