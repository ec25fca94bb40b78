// reviv demo: the toolkit's typical request on a throwaway SoftHSM2 token,
// through the library's exports only, one line per step.
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/core/cli_session.h"
#include "cli/core/cli_text.h"
#include "cli/core/owned_bin.h"
#include "cli/demo/demo_ca.h"
#include "cli/demo/demo_token.h"
#include "commands.h"
#include "reviv.h"

namespace {

const char *kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
// Escaped bytes keep this UTF-8 whatever encoding the compiler assumes for the source, as
// Utf8ToEucKr needs it.
const char *kCommonName = "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99";  // 홍길동, UTF-8

// A PX_BIN the library filled, released with it.
class Steps {
public:
    // Runs one step; it passes when it returns `expected`.
    bool Run(const char *name, const std::function<int()> &step, int expected = 0) {
        // A steady clock does not jump when the system time is set, so the duration cannot come
        // out negative.
        const auto start = std::chrono::steady_clock::now();
        const int rc = step();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const bool ok = rc == expected;
        std::printf("%-34s %-4s %8d %10.2f ms\n", name, ok ? "ok" : "FAIL", rc, ms);
        // Shows the line before the next step starts, even when the output is a pipe.
        std::fflush(stdout);
        failed_ |= !ok;
        return ok;
    }
    bool failed() const { return failed_; }

private:
    // Once set it is never cleared, so a failure in a step whose result the caller ignores still
    // reaches the final verdict.
    bool failed_ = false;
};

// Runs the steps as a chain that stops at the first failure, since each one builds on data from
// those before it: the key pairs give ids and public keys, these give the certificates, the stored
// certificates give the list, and the list gives the display name for signing and for the random
// value. Logout, unload and DemoToken_Finish run however far the chain got.
int Demo(const std::string &module, const std::string &keepDir) {
    DemoToken token;
    token.module = module;
    if (const std::string err = DemoToken_Create(token, keepDir, "reviv demo"); !err.empty()) {
        std::fprintf(stderr, "reviv demo: %s\n", err.c_str());
        // Called here as well, because creation may have stopped part of the way.
        DemoToken_Finish(token);
        return 1;
    }
    std::printf("token directory: %s%s\n", token.dir.c_str(), token.keep ? " (kept)" : "");

    Steps s;
    // Declared outside the chain because the lambdas capture by reference and later steps read
    // what earlier ones filled.
    OwnedBin signId, signPub, kmId, kmPub, signature, random;
    Bytes signCert, kmCert, randomValue(20), digestInfo;
    HSM_DN_LIST list{};
    std::string subject;  // the subject as the library writes names: EUC-KR, last RDN first
    std::string name;     // display name of the pair
    Utf8ToEucKr(std::string("cn=") + kCommonName + ",ou=users,o=REVIV Demo,c=KR", subject);
    RAND_bytes(randomValue.data(), static_cast<int>(randomValue.size()));
    const Bytes message = {'R', 'E', 'V', 'I', 'V', ' ', 'd', 'e', 'm', 'o'};

    // && starts a step only after the one before it returned 0, so a key id or certificate is not
    // used before it exists.
    bool ok = s.Run("LoadHSM", [&] { return PXAPI_HSM_LoadHSM(module.c_str()); }) && s.Run("Open", [&] {
        return PXAPI_HSM_Open();
    }) && s.Run("Login", [&] {
        return PXAPI_HSM_Login(token.userPin.c_str());
    }) && s.Run("GenKeyPair (signing, 2048)", [&] {
        return PXAPI_HSM_GenKeyPair(2048, 1, &signId.bin, &signPub.bin);
    }) && s.Run("SetKeyUse (signing)", [&] {
        return PXAPI_HSM_SetKeyUse(signId.bin.data, 1);
    }) && s.Run("GenKeyPair (key management, 2048)", [&] {
        return PXAPI_HSM_GenKeyPair(2048, 0, &kmId.bin, &kmPub.bin);
    }) && s.Run("SetKeyUse (key management)", [&] {
        return PXAPI_HSM_SetKeyUse(kmId.bin.data, 0);
    }) && s.Run("demo CA issues both certificates", [&] {
        DemoCa ca;
        signCert = ca.Issue({signPub.PublicBytes(), signId.PublicBytes(), kCommonName, true});
        kmCert = ca.Issue({kmPub.PublicBytes(), kmId.PublicBytes(), kCommonName, false});
        // An empty certificate from either call becomes -1, as Run compares with an expected 0.
        return signCert.empty() || kmCert.empty() ? -1 : 0;
    }) && s.Run("PutInfo (signing certificate)", [&] {
        PX_BIN cert = View(signCert);
        // Both certificates are stored under the same subject; the key id and the object type
        // differ between the two calls.
        return PXAPI_HSM_PutInfo(subject.c_str(), &signId.bin, &cert, HSM_OBJ_SIGN_CERT);
    }) && s.Run("PutInfo (key-management cert.)", [&] {
        PX_BIN cert = View(kmCert);
        return PXAPI_HSM_PutInfo(subject.c_str(), &kmId.bin, &cert, HSM_OBJ_KM_CERT);
    }) && s.Run("GetDnList", [&] { return PXAPI_HSM_GetDnList(&list); });
    if (ok) {
        PrintDnList(list);
        ok = s.Run("a display name is listed", [&] { return list.count > 0 ? 0 : -1; });
        // From here on the name is the one the list reports, not the subject text handed to
        // PutInfo.
        if (ok) name = list.items[0].name;
    }
    ok = ok && s.Run("ComputeSign (by display name)", [&] {
        // Kept outside the lambda, so that both verification steps check exactly the bytes signed
        // here.
        digestInfo = Sha256DigestInfo(message);
        PX_BIN data = View(digestInfo);
        return PXAPI_HSM_ComputeSign(name.c_str(), &data, &signature.bin);
    });
    // Checks against the issued certificate and not through the token, so an error that signing
    // and VerifySign have in common would still show.
    ok = ok && s.Run("signature checked with libcrypto",
                     [&] { return DemoVerify(signCert, digestInfo, signature.PublicBytes()) ? 0 : -1; });
    ok = ok && s.Run("VerifySign", [&] {
        PX_BIN data = View(digestInfo);
        return PXAPI_HSM_VerifySign(name.c_str(), &data, &signature.bin);
    });
    ok = ok && s.Run("PutInfo (random value)", [&] {
        PX_BIN value = View(randomValue);
        return PXAPI_HSM_PutInfo(name.c_str(), nullptr, &value, HSM_OBJ_RANDOM);
    });
    ok = ok && s.Run("GetData (random value)", [&] {
        const int rc = PXAPI_HSM_GetData(name.c_str(), "random", &random.bin);
        if (rc != 0) return rc;
        // The null test comes first, so a missing buffer counts as a mismatch and never reaches
        // memcmp.
        return random.bin.data && std::memcmp(random.bin.data, randomValue.data(), randomValue.size()) == 0 ? 0 : -1;
    });
    ok = ok && s.Run("GetSpaceInfo", [&] {
        // Only the result code matters to this step; the four values are not printed.
        unsigned long v[4];
        return PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]);
    });
    // Walks the list fetched earlier, so deleting does not shift the items under the loop. ok in
    // the condition ends it at the first failure, and the second limit keeps i inside the array.
    for (int i = 0; ok && i < list.count && i < HSM_DN_MAX_ITEMS; ++i) {
        const std::string label = "DeleteHSMInfo (all, item " + std::to_string(i) + ")";
        ok = s.Run(label.c_str(), [&] { return PXAPI_HSM_DeleteHSMInfo(list.items[i].name, HSM_OBJ_ALL); });
    }
    ok = ok && s.Run("GetDnList (nothing left)", [&] {
        HSM_DN_LIST after{};
        const int rc = PXAPI_HSM_GetDnList(&after);
        // Passes only at 0: two remaining items would be reported as FAIL with the value 2.
        return rc != 0 ? rc : after.count;
    });
    // Always end the session and unload, also after a failed step.
    s.Run("Logout", [&] { return PXAPI_HSM_Logout(); });
    s.Run("UnloadHSM", [&] { return PXAPI_HSM_UnloadHSM(); });
    // Comes after the unload, so that the module is no longer using the token.
    DemoToken_Finish(token);
    // ok covers the chain, while failed() adds logout and unload, whose results are not stored in
    // ok.
    const bool passed = ok && !s.failed();
    std::printf("%s\n", passed ? "demo passed" : "demo FAILED");
    return passed ? 0 : 1;
}

}  // namespace

int Cmd_Demo(int argc, char **argv) {
    std::string module = kSoftHsmModule, keep;
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf(
                "usage: reviv demo [--keep DIR] [--module SOFTHSM2_MODULE]\n"
                "Runs the typical request of a PKI toolkit on a throwaway SoftHSM2 token:\n"
                "key pairs, certificates, the certificate list, a signature, a random value,\n"
                "and deletes it all again. --keep DIR keeps the token in DIR (its PIN in DIR/user-pin).\n");
            return 0;
        }
        // An option given last, without its value, fails this test and ends in the
        // unknown-argument message with status 2.
        if (!std::strcmp(argv[i], "--keep") && i + 1 < argc) {
            keep = argv[++i];
        } else if (!std::strcmp(argv[i], "--module") && i + 1 < argc) {
            module = argv[++i];
        } else {
            std::fprintf(stderr, "reviv demo: unknown argument '%s' (see --help)\n", argv[i]);
            return 2;
        }
    }
    return Demo(module, keep);
}
