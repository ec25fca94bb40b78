/*
 * Checks an import plan, writes its objects to the token under the certificates' key identifiers
 * and proves the result with a signature. NPKI_PreparePlan has to run first: it fills the
 * info.keyId by which the other steps look up, delete and store, and makes sure of the certificate
 * and key pointers that they follow untested. NPKI_Store records each object it wrote, so that
 * Undo can delete it by identifier and kind, and before each store it looks at g_noted, which the
 * handler installed by NpkiInterruptScope sets. NPKI_CheckStored comes last and starts from the
 * token's own list.
 */
#include "npki_import.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <signal.h>

#include <cstring>
#include <memory>

#include "api/reviv_private.h"
#include "npki_match.h"
#include "openssl_der.h"
#include "owned_bin.h"
#include "reviv.h"
#include "rudoz.h"

namespace {

// The signal caught last, 0 for none. A handler may write a volatile sig_atomic_t while ordinary
// code reads it; a second signal replaces the first.
volatile sig_atomic_t g_noted = 0;

void NoteSignal(int signal) { g_noted = signal; }

using ::View;
// Points into the secret, so the result is good only while s lives unchanged. The
// using-declaration above keeps the global View overloads visible, which this one would otherwise
// hide.
PX_BIN View(const NpkiSecret &s) { return PX_BIN{static_cast<int>(s.size()), const_cast<unsigned char *>(s.data())}; }

// The name text the library makes the stored objects' CKA_SUBJECT from.
bool SubjectText(const std::vector<unsigned char> &certificate, std::string &subject, std::string &error) {
    auto info = std::make_unique<ASN_CERT_INFO>();
    PX_BIN cert = View(certificate);
    if (const int rc = REVIV_GetCertInfo(info.get(), &cert); rc != 0) {
        error = "the library does not read the certificate (" + std::to_string(rc) + ")";
        return false;
    }
    subject = info->szSubjectDN;
    return true;
}

// One store to make, with the words for its failure message. pair must point into the plan:
// NPKI_Store compares its address with that of plan.sign to choose the subject.
struct Step {
    const NpkiImportPair *pair;
    int kind;
    const char *what;
};

// Goes on after a failed delete, so that one object that stays does not keep the others on the
// token. undone is set even when nothing had been stored; undoFailed tells the two outcomes apart.
bool Undo(NpkiImportReport &report) {
    bool ok = true;
    for (auto it = report.stored.rbegin(); it != report.stored.rend(); ++it) {
        if (PXAPI_HSM_DeleteHSMInfoFromSKID(it->keyId.data(), static_cast<int>(it->keyId.size()), it->kind) != 0)
            ok = false;
    }
    report.stored.clear();
    report.undone = true;
    report.undoFailed = !ok;
    return ok;
}

// The DER DigestInfo of SHA-256 over data.
std::vector<unsigned char> Sha256DigestInfo(OSSL_LIB_CTX *ctx, const unsigned char *data, size_t size) {
    static const unsigned char kPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    EVP_MD *sha256 = EVP_MD_fetch(ctx, "SHA256", nullptr);
    unsigned char digest[32];
    unsigned int length = 0;
    const bool ok = sha256 != nullptr && EVP_Digest(data, size, digest, &length, sha256, nullptr) == 1;
    EVP_MD_free(sha256);
    // A digest that could not be fetched or computed gives an empty vector. On success the result
    // is the 19 bytes of the prefix and the 32 of the digest, 51 in all.
    if (!ok || length != sizeof digest) return {};
    std::vector<unsigned char> out(kPrefix, kPrefix + sizeof kPrefix);
    out.insert(out.end(), digest, digest + sizeof digest);
    return out;
}

// No digest is set on the context, so OpenSSL compares what the signature holds with digestInfo as
// a whole; with one set it would expect the bare 32-byte hash. The calls report failure as 0 or a
// negative number, hence the tests for exactly 1.
bool VerifyWithCertificate(OSSL_LIB_CTX *ctx, const std::vector<unsigned char> &certificate,
                           const std::vector<unsigned char> &digestInfo, const PX_BIN &signature) {
    const X509Ptr cert = ParseCertificate(ctx, certificate);
    if (!cert) return false;
    EVP_PKEY_CTX *vctx = EVP_PKEY_CTX_new_from_pkey(ctx, X509_get0_pubkey(cert.get()), nullptr);
    const bool ok = vctx != nullptr && EVP_PKEY_verify_init(vctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_verify(vctx, signature.data, static_cast<size_t>(signature.length), digestInfo.data(),
                                    digestInfo.size()) == 1;
    EVP_PKEY_CTX_free(vctx);
    return ok;
}

bool CheckPair(OSSL_LIB_CTX *ctx, NpkiImportPair &pair, std::string &error) {
    if (pair.certificate == nullptr || pair.key == nullptr) {
        error = "nothing to import";
        return false;
    }
    std::string why;
    if (!NPKI_ReadCertificate(ctx, *pair.certificate, pair.info, why)) {
        error = pair.certificateName + ": " + why;
        return false;
    }
    // Two answers: the status tells whether the comparison could be made, matches what it found.
    // Each has its own message.
    bool matches = false;
    if (NPKI_KeyMatchesCertificate(ctx, *pair.key, *pair.certificate, matches, why) != NPKI_OK) {
        error = pair.keyName + ": " + why;
        return false;
    }
    if (!matches) {
        error = pair.keyName + " does not belong to " + pair.certificateName;
        return false;
    }
    // The token's certificate list pairs keys by the extension; a computed
    // identifier would leave the stored keys unreachable by name.
    if (pair.info.keyIdComputed) {
        error = pair.certificateName + " has no subject key identifier, by which the token's list finds its keys";
        return false;
    }
    // NameHasKeyId compares within 20 bytes and matches no empty identifier, so an entry under a
    // longer or empty one would not be found again.
    if (pair.info.keyId.empty() || pair.info.keyId.size() > 20) {
        error = pair.certificateName + ": a key identifier of " + std::to_string(pair.info.keyId.size()) +
                " bytes, the token takes 1 to 20";
        return false;
    }
    return true;
}

// Whether a listed name's entry is under one of ids: the library keeps each
// key identifier in 20 bytes, zero after its end.
bool NameHasKeyId(const char *name, const std::vector<const std::vector<unsigned char> *> &ids) {
    unsigned char sign[20] = {}, km[20] = {};
    // A name whose identifiers cannot be had counts as no match and does not end the search.
    if (REVIV_KeyIdsOf(name, sign, km) != 0) return false;
    const auto holds = [](const unsigned char(&entry)[20], const std::vector<unsigned char> &id) {
        // The bytes of id must open the entry and the rest must be zero: 01 02 03 04 matches an
        // entry of these four and sixteen zeros, but not one whose fifth byte is 05. An empty id
        // is turned away first, since it would match a buffer left at zero.
        if (id.empty() || id.size() > sizeof entry || std::memcmp(entry, id.data(), id.size()) != 0) return false;
        for (size_t i = id.size(); i < sizeof entry; ++i)
            if (entry[i] != 0) return false;
        return true;
    };
    for (const auto *id : ids)
        if (holds(sign, *id) || holds(km, *id)) return true;
    return false;
}

}  // namespace

bool NPKI_PreparePlan(OSSL_LIB_CTX *ctx, NpkiImportPlan &plan, std::string &error) {
    if (!CheckPair(ctx, plan.sign, error)) return false;
    if (plan.sign.info.keyManagement) {
        error = plan.sign.certificateName + " is a key-management certificate, not a signing one";
        return false;
    }
    if (!plan.km) return true;
    if (!CheckPair(ctx, plan.kmPair, error)) return false;
    // Lookup and deletion go by identifier alone, so two pairs under one could not be told apart.
    if (plan.kmPair.info.keyId == plan.sign.info.keyId) {
        error = plan.kmPair.certificateName + " has the key identifier of " + plan.sign.certificateName;
        return false;
    }
    return true;
}

// A list that cannot be read also gives false, with names empty.
bool NPKI_FindOnToken(const NpkiImportPlan &plan, std::vector<std::string> &names) {
    names.clear();
    std::vector<const std::vector<unsigned char> *> ids{&plan.sign.info.keyId};
    if (plan.km) ids.push_back(&plan.kmPair.info.keyId);
    auto list = std::make_unique<HSM_DN_LIST>();
    if (PXAPI_HSM_GetDnList(list.get()) != 0) return false;
    for (int i = 0; i < list->count && i < HSM_DN_MAX_ITEMS; ++i)
        if (NameHasKeyId(list->items[i].name, ids)) names.push_back(list->items[i].name);
    return !names.empty();
}

// Deletes kinds 1 to 7 under each identifier, whatever the plan will write itself, so the old
// random value goes even when the new key brings none. Stops at the first failing result and
// returns it; what was deleted before stays deleted.
int NPKI_DeleteExisting(const NpkiImportPlan &plan) {
    std::vector<const std::vector<unsigned char> *> ids{&plan.sign.info.keyId};
    if (plan.km) ids.push_back(&plan.kmPair.info.keyId);
    for (const auto *id : ids) {
        for (int kind = HSM_OBJ_SIGN_PRIVATE_KEY; kind <= HSM_OBJ_RANDOM; ++kind) {
            // A kind the old entry did not have matches nothing, which is 0.
            const int rc = PXAPI_HSM_DeleteHSMInfoFromSKID(id->data(), static_cast<int>(id->size()), kind);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

bool NPKI_HasRoom(const NpkiImportPlan &plan, std::string &error) {
    unsigned long totalPrivate = 0, freePrivate = 0, totalPublic = 0, freePublic = 0;
    // Without figures there is nothing to refuse by, and the store itself will tell.
    if (PXAPI_HSM_GetSpaceInfo(&totalPrivate, &freePrivate, &totalPublic, &freePublic) != 0) return true;
    // What the objects' values take, a floor of what the token will spend.
    unsigned long needPrivate = plan.sign.key->pkcs1.size(), needPublic = 2 * plan.sign.certificate->size();
    // The certificate counts twice above because NPKI_Store hands over its bytes for the public
    // key object too. With 1200 bytes of certificate and 20 of random value, needPublic is 2420.
    needPublic += plan.sign.key->random.size();
    if (plan.km) {
        needPrivate += plan.kmPair.key->pkcs1.size();
        needPublic += 2 * plan.kmPair.certificate->size();
    }
    // Whether a pair of figures can be used: ~0UL is how PKCS#11 marks one as unavailable, and a
    // total of 0 or more free than total says nothing either. Such figures do not block the
    // import.
    auto reported = [](unsigned long total, unsigned long free) {
        return total != 0 && total != ~0UL && free != ~0UL && free <= total;
    };
    if (reported(totalPrivate, freePrivate) && freePrivate < needPrivate) {
        error = "the token has " + std::to_string(freePrivate) + " bytes of private memory free, the keys need " +
                std::to_string(needPrivate);
        return false;
    }
    if (reported(totalPublic, freePublic) && freePublic < needPublic) {
        error = "the token has " + std::to_string(freePublic) + " bytes of public memory free, the certificates need " +
                std::to_string(needPublic);
        return false;
    }
    return true;
}

bool NPKI_Store(const NpkiImportPlan &plan, NpkiImportReport &report) {
    // A fresh report, but for how the caller explains failures.
    auto explain = std::move(report.explain);
    report = NpkiImportReport{};
    report.explain = std::move(explain);
    std::string signSubject, kmSubject;
    // Both subjects are read before the first store, so a certificate the library cannot read
    // fails with nothing to undo.
    if (!SubjectText(*plan.sign.certificate, signSubject, report.failure)) return false;
    if (plan.km && !SubjectText(*plan.kmPair.certificate, kmSubject, report.failure)) return false;

    // The key-management pair first: the certificate list joins a signing
    // certificate to a key-management one of its subject found before it, and
    // tokens find objects in the order they were made.
    std::vector<Step> steps;
    if (plan.km) {
        steps.push_back({&plan.kmPair, HSM_OBJ_KM_CERT, "the key-management certificate"});
        steps.push_back({&plan.kmPair, HSM_OBJ_KM_PRIVATE_KEY, "the key-management private key"});
        steps.push_back({&plan.kmPair, HSM_OBJ_KM_PUBLIC_KEY, "the key-management public key"});
    }
    steps.push_back({&plan.sign, HSM_OBJ_SIGN_CERT, "the signing certificate"});
    steps.push_back({&plan.sign, HSM_OBJ_SIGN_PRIVATE_KEY, "the signing private key"});
    steps.push_back({&plan.sign, HSM_OBJ_SIGN_PUBLIC_KEY, "the signing public key"});
    if (!plan.sign.key->random.empty()) steps.push_back({&plan.sign, HSM_OBJ_RANDOM, "the random value"});
    for (const Step &step : steps) {
        if (const int signal = NpkiInterruptScope::Noted(); signal != 0) {
            report.interrupted = true;
            report.signal = signal;
            report.failure = std::string("interrupted (") + strsignal(signal) + ")";
            Undo(report);
            return false;
        }
        // The private kinds take the PKCS#1 key and the random kind its own bytes; the public key
        // kinds are given the certificate, like the certificate kinds.
        const bool privateKey = step.kind == HSM_OBJ_SIGN_PRIVATE_KEY || step.kind == HSM_OBJ_KM_PRIVATE_KEY;
        PX_BIN id = View(step.pair->info.keyId);
        PX_BIN value = step.kind == HSM_OBJ_RANDOM ? View(step.pair->key->random)
                       : privateKey                ? View(step.pair->key->pkcs1)
                                                   : View(*step.pair->certificate);
        const std::string &subject = step.pair == &plan.sign ? signSubject : kmSubject;
        const int rc = PXAPI_HSM_PutInfoFromSKID(subject.c_str(), &id, &value, static_cast<unsigned int>(step.kind));
        if (rc != 0) {
            report.failure = std::string("storing ") + step.what +
                             " failed: PXAPI_HSM_PutInfoFromSKID: " + std::to_string(rc);
            // Asked before Undo makes further calls, while the token is as the failed store left
            // it.
            if (report.explain) report.causes = report.explain("PXAPI_HSM_PutInfoFromSKID", rc);
            Undo(report);
            return false;
        }
        // Recorded only after success, so Undo does not try to delete the object that failed.
        report.stored.push_back({step.pair->info.keyId, step.kind});
    }
    return true;
}

NpkiInterruptScope::NpkiInterruptScope() {
    // Cleared before the handlers go in; afterwards it could wipe out a signal that had just
    // arrived. g_noted is shared, so scopes must not overlap: a second one would clear what the
    // first had noted.
    g_noted = 0;
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
}

NpkiInterruptScope::~NpkiInterruptScope() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    g_noted = 0;
}

int NpkiInterruptScope::Noted() { return g_noted; }

// Undoes nothing: on false the stored objects are still on the token, and the report that lists
// them stays with the caller.
bool NPKI_CheckStored(OSSL_LIB_CTX *ctx, const NpkiImportPlan &plan, std::string &displayName, std::string &error) {
    auto list = std::make_unique<HSM_DN_LIST>();
    if (const int rc = PXAPI_HSM_GetDnList(list.get()); rc != 0) {
        error = "PXAPI_HSM_GetDnList: " + std::to_string(rc);
        return false;
    }
    displayName.clear();
    // Ends at the first entry whose certificate is the plan's byte for byte. The sizes are
    // compared before memcmp, which keeps it within both buffers, and an entry whose certificate
    // cannot be read is passed over.
    for (int i = 0; i < list->count && i < HSM_DN_MAX_ITEMS && displayName.empty(); ++i) {
        OwnedBin cert;
        if (PXAPI_HSM_GetData(list->items[i].name, "signCert", &cert.bin) == 0 &&
            static_cast<size_t>(cert.bin.length) == plan.sign.certificate->size() &&
            std::memcmp(cert.bin.data, plan.sign.certificate->data(), plan.sign.certificate->size()) == 0)
            displayName = list->items[i].name;
    }
    if (displayName.empty()) {
        error = "the token does not list the stored certificate";
        return false;
    }
    static const char kData[] = "reviv import: one signature with the stored key";
    // The size leaves out the terminating zero of kData. The text itself is free to change, as
    // signing and verifying use the same digestInfo.
    std::vector<unsigned char> digestInfo = Sha256DigestInfo(ctx, reinterpret_cast<const unsigned char *>(kData),
                                                             sizeof kData - 1);
    PX_BIN data = View(digestInfo);
    OwnedBin signature;
    // Signs by display name, which also shows that the key can be reached through the listed
    // entry.
    if (const int rc = PXAPI_HSM_ComputeSign(displayName.c_str(), &data, &signature.bin); rc != 0) {
        error = "PXAPI_HSM_ComputeSign: " + std::to_string(rc);
        return false;
    }
    // Verified by OpenSSL with the plan's certificate, not through the library, so a stored key
    // that does not fit the certificate is found out here.
    if (!VerifyWithCertificate(ctx, *plan.sign.certificate, digestInfo, signature.bin)) {
        error = "the signature of the stored key does not verify with the certificate";
        return false;
    }
    return true;
}
