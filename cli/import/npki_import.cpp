/*
 * Checks an NPKI certificate and its key, optionally with a key-management pair, stores them on a
 * token as separate objects, and proves the result by signing. NPKI_PreparePlan comes first,
 * because it fills the key identifiers by which the other functions search the token.
 * NPKI_SurveyToken and NPKI_HasRoom look without writing, NPKI_Store writes the objects or tries
 * to take back what it wrote, and NPKI_CheckStored reads the entry back. Writes and deletions go
 * through an NpkiTokenPort, while failures travel as text in error or in the NpkiImportReport.
 */
#include "npki_import.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "api/reviv_private.h"
#include "cli/core/owned_bin.h"
#include "npki/npki_match.h"
#include "npki/openssl_der.h"
#include "npki/openssl_free.h"
#include "reviv.h"
#include "rudoz.h"

namespace {

using ::View;
// The bin points into the secret without copying it, so it is valid only while s lives unchanged.
// The const_cast is there because the bin's data pointer is not const; callers must only read
// through it.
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

// One object for NPKI_Store to write. pair points into the plan and is also compared by address to
// choose the subject; kind is an HSM_OBJ_ value, and what names the object in failure text.
struct Step {
    const NpkiImportPair *pair;
    int kind;
    const char *what;
};

// The DER DigestInfo of SHA-256 over data.
std::vector<unsigned char> Sha256DigestInfo(OSSL_LIB_CTX *ctx, const unsigned char *data, size_t size) {
    static const unsigned char kPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // Fetched from ctx, so the hash comes from the providers of that library context and not from
    // the default one. Failure gives an empty vector, success 19 + 32 = 51 bytes.
    EVP_MD *sha256 = EVP_MD_fetch(ctx, "SHA256", nullptr);
    unsigned char digest[32];
    unsigned int length = 0;
    const bool ok = sha256 != nullptr && EVP_Digest(data, size, digest, &length, sha256, nullptr) == 1;
    EVP_MD_free(sha256);
    if (!ok || length != sizeof digest) return {};
    // Sized once and filled: GCC 12 for i686 sees a false overrun in insert().
    std::vector<unsigned char> out(sizeof kPrefix + sizeof digest);
    std::memcpy(out.data(), kPrefix, sizeof kPrefix);
    std::memcpy(out.data() + sizeof kPrefix, digest, sizeof digest);
    return out;
}

// With no digest set on the context, the check strips the PKCS#1 padding and compares what is
// inside with digestInfo as it stands, which is why the caller hands over the full DigestInfo and
// not the data.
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

// Fills pair.info and then judges it, so the identifier checks must stay after
// NPKI_ReadCertificate. Errors found after the null test start with the name of the certificate or
// key concerned.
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
    bool matches = false;
    // The return code says whether the comparison could be made, matches what it showed; the two
    // get different messages.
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
    // Every search and delete of the library takes 20 bytes of identifier:
    // stored under another length, the entry would never list or sign.
    if (pair.info.keyId.size() != 20) {
        error = pair.certificateName + ": its subject key identifier has " + std::to_string(pair.info.keyId.size()) +
                " bytes; the library finds keys by 20-byte identifiers, so the entry would neither list nor sign";
        return false;
    }
    // GetData "random" and the identity check read 20 bytes.
    if (!pair.key->random.empty() && (pair.key->randomBits != 160 || pair.key->random.size() != 20)) {
        error = pair.keyName + ": its random value has " + std::to_string(pair.key->randomBits) +
                " bits; the identity check (reviv identify) takes 160";
        return false;
    }
    return true;
}

// Whether a listed name's entry is under one of ids: the library keeps each
// key identifier in 20 bytes, zero after its end.
bool NameHasKeyId(const char *name, const std::vector<const std::vector<unsigned char> *> &ids) {
    unsigned char sign[20] = {}, km[20] = {};
    if (REVIV_KeyIdsOf(name, sign, km) != 0) return false;
    const auto holds = [](const unsigned char(&entry)[20], const std::vector<unsigned char> &id) {
        // A 16-byte id must equal the first 16 bytes and find zeros in the last four. An empty one
        // is refused, since comparing no bytes would succeed.
        if (id.empty() || id.size() > sizeof entry || std::memcmp(entry, id.data(), id.size()) != 0) return false;
        for (size_t i = id.size(); i < sizeof entry; ++i)
            if (entry[i] != 0) return false;
        return true;
    };
    for (const auto *id : ids)
        if (holds(sign, *id) || holds(km, *id)) return true;
    return false;
}

std::string Hex(const std::vector<unsigned char> &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, OpenSslFree<X509_NAME, X509_NAME_free>>;

// Takes no library context, unlike the overload used by VerifyWithCertificate, so it parses under
// OpenSSL's default one. Null when the bytes are not a certificate.
X509Ptr ParseCertificate(const std::vector<unsigned char> &der) {
    const unsigned char *p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// A Name as "CN=...,O=...", UTF-8.
std::string NameText(const X509_NAME *name) {
    if (name == nullptr) return {};
    BIO *bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return {};
    std::string text;
    // Without ESC_MSB, bytes above 0x7f stay as they are, so Korean names come out as readable
    // UTF-8 and not as backslash escapes.
    if (X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        if (size > 0) text.assign(data, static_cast<size_t>(size));
    }
    BIO_free(bio);
    return text;
}

// The RSA modulus of a certificate's key, its octets without leading zeros.
std::vector<unsigned char> ModulusOf(const std::vector<unsigned char> &certificate) {
    X509Ptr cert = ParseCertificate(certificate);
    if (!cert) return {};
    BIGNUM *n = nullptr;
    const EVP_PKEY *key = X509_get0_pubkey(cert.get());
    // With n null OpenSSL allocates the number, and it is freed below. A key without a modulus,
    // such as an EC key, gives an empty result.
    if (key == nullptr || EVP_PKEY_get_bn_param(key, "n", &n) != 1) return {};
    std::vector<unsigned char> out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

// Empty both for a failed read and for an empty value; NPKI_SurveyToken treats either as no match.
std::vector<unsigned char> Attribute(unsigned long handle, unsigned long type) {
    OwnedBin value;
    if (REVIV_ObjectAttribute(handle, type, &value.bin) != 0) return {};
    return value.PublicBytes();
}

// A modulus as the token keeps it: an unsigned magnitude, maybe with leading zeros.
std::vector<unsigned char> Magnitude(std::vector<unsigned char> bytes) {
    // 00 C3 51 becomes C3 51, the form BN_bn2bin gives in ModulusOf, so the two can be compared
    // byte by byte.
    const auto first = std::find_if(bytes.begin(), bytes.end(), [](unsigned char b) { return b != 0; });
    bytes.erase(bytes.begin(), first);
    return bytes;
}

std::string SubjectOf(const REVIV_OBJECT_INFO &object) {
    // The certificate's own subject comes first; one that does not parse falls through to
    // CKA_SUBJECT, which also serves the other classes. If that cannot be read or parsed either,
    // the result is empty.
    if (object.objectClass == CKO_CERTIFICATE) {
        X509Ptr cert = ParseCertificate(Attribute(object.handle, CKA_VALUE));
        if (cert) return NameText(X509_get_subject_name(cert.get()));
    }
    const std::vector<unsigned char> der = Attribute(object.handle, CKA_SUBJECT);
    if (der.empty()) return {};
    const unsigned char *p = der.data();
    X509NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
    return NameText(name.get());
}

}  // namespace

// Has to succeed before the steps that use key identifiers, since CheckPair writes pair.info. On
// false the plan may be half filled, with the signing pair's info set and not the other's.
bool NPKI_PreparePlan(OSSL_LIB_CTX *ctx, NpkiImportPlan &plan, std::string &error) {
    if (!CheckPair(ctx, plan.sign, error)) return false;
    if (plan.sign.info.keyManagement) {
        error = plan.sign.certificateName + " is a key-management certificate, not a signing one";
        return false;
    }
    if (!plan.km) return true;
    if (!CheckPair(ctx, plan.kmPair, error)) return false;
    // Objects are looked up by key identifier, so one identifier for both pairs would bring up the
    // objects of both in a single search.
    if (plan.kmPair.info.keyId == plan.sign.info.keyId) {
        error = plan.kmPair.certificateName + " has the key identifier of " + plan.sign.certificateName;
        return false;
    }
    return true;
}

// False means either that the list could not be read or that no name matched; names is empty in
// both cases.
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

// Sorts the objects stored under the plan's identifiers into those that belong to listed entries
// and strangers, which do not. Only a failed object search makes it return false.
bool NPKI_SurveyToken(OSSL_LIB_CTX *, const NpkiImportPlan &plan, NpkiSurvey &survey, std::string &error) {
    survey = NpkiSurvey{};
    std::vector<const std::vector<unsigned char> *> ids{&plan.sign.info.keyId};
    if (plan.km) ids.push_back(&plan.kmPair.info.keyId);
    // The result is not needed: with nothing listed the three sets below stay empty, and every
    // object found is then a stranger.
    NPKI_FindOnToken(plan, survey.listed);
    // What marks an object as the listed entries': their certificates, the
    // moduli of those, and their signing key identifiers (the random value's label).
    std::vector<std::vector<unsigned char>> certificates, moduli, signIds;
    for (const std::string &name : survey.listed) {
        for (const char *what : {"signCert", "kmCert"}) {
            OwnedBin cert;
            if (PXAPI_HSM_GetData(name.c_str(), what, &cert.bin) != 0 || cert.bin.length <= 0) continue;
            certificates.push_back(cert.PublicBytes());
            moduli.push_back(ModulusOf(certificates.back()));
        }
        unsigned char sign[20] = {}, km[20] = {};
        if (REVIV_KeyIdsOf(name.c_str(), sign, km) == 0) signIds.emplace_back(sign, sign + sizeof sign);
    }
    // An empty value is refused first: an unreadable modulus and a certificate ModulusOf could not
    // read are both empty and would otherwise match each other.
    const auto holds = [](const std::vector<std::vector<unsigned char>> &set, const std::vector<unsigned char> &v) {
        return !v.empty() && std::find(set.begin(), set.end(), v) != set.end();
    };
    for (const auto *id : ids) {
        std::vector<REVIV_OBJECT_INFO> objects(64);
        int count = 0;
        if (const int rc = REVIV_FindObjectsOfKeyId(id->data(), static_cast<int>(id->size()), objects.data(),
                                                    static_cast<int>(objects.size()), &count);
            rc != 0) {
            error = "the objects under key identifier " + Hex(*id) +
                    " could not be read: REVIV_FindObjectsOfKeyId: " + std::to_string(rc);
            return false;
        }
        objects.resize(std::min(objects.size(), static_cast<size_t>(count)));
        for (const REVIV_OBJECT_INFO &object : objects) {
            // Each class is judged by what ties it to an entry: a certificate by its bytes, a key
            // by its modulus, a data object by its identifier being a listed signing one. Other
            // classes stay strangers.
            bool entry = false;
            if (object.objectClass == CKO_CERTIFICATE)
                entry = holds(certificates, Attribute(object.handle, CKA_VALUE));
            else if (object.objectClass == CKO_PRIVATE_KEY || object.objectClass == CKO_PUBLIC_KEY)
                entry = holds(moduli, Magnitude(Attribute(object.handle, CKA_MODULUS)));
            else if (object.objectClass == CKO_DATA)
                entry = holds(signIds, *id);
            if (entry) {
                // Each handle is kept once, so that the list, if handed to NPKI_DestroyAll, would
                // not name an object twice.
                if (std::find(survey.entryObjects.begin(), survey.entryObjects.end(), object.handle) ==
                    survey.entryObjects.end())
                    survey.entryObjects.push_back(object.handle);
                continue;
            }
            // Keeps the identifier of the first stranger alone, even if later ones lie under the
            // other identifier.
            if (survey.strangers.empty()) survey.strangerKeyIdHex = Hex(*id);
            survey.strangers.push_back({object.handle, object.objectClass, object.label, SubjectOf(object)});
        }
    }
    return true;
}

std::string NPKI_DescribeObject(const NpkiTokenObject &object) {
    std::string kind = object.objectClass == CKO_CERTIFICATE   ? "a certificate"
                       : object.objectClass == CKO_PRIVATE_KEY ? "a private key"
                       : object.objectClass == CKO_PUBLIC_KEY  ? "a public key"
                       : object.objectClass == CKO_DATA        ? "a data object"
                                                               : "an object";
    kind += object.label.empty() ? " (no label" : " (label '" + object.label + "'";
    kind += object.subject.empty() ? ", no subject)" : ", subject " + object.subject + ")";
    return kind;
}

const NpkiTokenPort &NPKI_LibraryPort() {
    static const NpkiTokenPort port{
        [](const std::string &subject, const PX_BIN &keyId, const PX_BIN &value, int kind, unsigned long &handle) {
            // Local copies give non-const bins to point at; the bytes themselves stay shared with
            // the caller.
            PX_BIN id = keyId, data = value;
            // The name given here is the one NPKI_Store also uses in its failure text, though the
            // function called is REVIV_PutObject.
            return Answered("PXAPI_HSM_PutInfoFromSKID", [&] {
                return REVIV_PutObject(subject.c_str(), &id, &data, static_cast<unsigned int>(kind), &handle);
            });
        },
        [](unsigned long handle) { return REVIV_DestroyObject(handle); },
    };
    return port;
}

// Goes on after a failure, so one stubborn object does not keep the rest on the token. Codes 0, 5,
// 7 give a return of 2 and a firstFailure of 5; all zeros give 0 and 0.
size_t NPKI_DestroyAll(const std::vector<unsigned long> &handles, int *firstFailure, const NpkiTokenPort &port) {
    size_t left = 0;
    if (firstFailure != nullptr) *firstFailure = 0;
    for (const unsigned long handle : handles) {
        if (const int rc = port.destroy(handle); rc != 0) {
            if (left++ == 0 && firstFailure != nullptr) *firstFailure = rc;
        }
    }
    return left;
}

bool NPKI_Undo(NpkiImportReport &report, const NpkiTokenPort &port) {
    std::vector<unsigned long> handles;
    for (auto it = report.stored.rbegin(); it != report.stored.rend(); ++it) handles.push_back(it->handle);
    report.undoLeft = NPKI_DestroyAll(handles, nullptr, port);
    // Cleared even if some objects could not be destroyed; from then on undoLeft alone tells how
    // many remain.
    report.stored.clear();
    report.undone = true;
    report.undoFailed = report.undoLeft != 0;
    return !report.undoFailed;
}

bool NPKI_HasRoom(const NpkiImportPlan &plan, std::string &error, const NpkiExplain &explain,
                  std::vector<std::string> &causes) {
    unsigned long totalPrivate = 0, freePrivate = 0, totalPublic = 0, freePublic = 0;
    // A failed GetSpaceInfo ends the library's session: nothing could be stored after it.
    const LibraryCall space = Answered("PXAPI_HSM_GetSpaceInfo", [&] {
        return PXAPI_HSM_GetSpaceInfo(&totalPrivate, &freePrivate, &totalPublic, &freePublic);
    });
    if (space.result != 0) {
        error = "the token's memory could not be read (PXAPI_HSM_GetSpaceInfo: " + std::to_string(space.result) + ")";
        if (explain) causes = explain(space);
        return false;
    }
    // What the objects' values take, a floor of what the token will spend.
    unsigned long needPrivate = plan.sign.key->pkcs1.size(), needPublic = 2 * plan.sign.certificate->size();
    needPublic += plan.sign.key->random.size();
    if (plan.km) {
        needPrivate += plan.kmPair.key->pkcs1.size();
        needPublic += 2 * plan.kmPair.certificate->size();
    }
    // A total of zero, a figure of ~0UL (PKCS#11's mark for unavailable) or more free than total
    // counts as not reported. Such a token passes, and lack of room shows only when a store fails.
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

// Writes the objects one by one and, on a failure or a noted signal, tries to destroy those
// already written. report.stored holds what an undo has to remove, and undoLeft tells how much of
// it stayed.
bool NPKI_Store(const NpkiImportPlan &plan, NpkiImportReport &report, const NpkiTokenPort &port) {
    // A fresh report, but for how the caller explains failures.
    auto explain = std::move(report.explain);
    report = NpkiImportReport{};
    report.explain = std::move(explain);
    std::string signSubject, kmSubject;
    // Both subjects are read before the first store, so a certificate the library cannot read
    // leaves the token untouched.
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
    // A signal is acted on only between stores, where each object is either recorded or not begun.
    const auto interrupted = [&report, &port] {
        const int signal = NpkiInterruptScope::Noted();
        if (signal == 0) return false;
        report.interrupted = true;
        report.signal = signal;
        report.failure = std::string("interrupted (") + NpkiInterruptScope::SignalName(signal) + ")";
        NPKI_Undo(report, port);
        return true;
    };
    for (const Step &step : steps) {
        if (interrupted()) return false;
        const bool privateKey = step.kind == HSM_OBJ_SIGN_PRIVATE_KEY || step.kind == HSM_OBJ_KM_PRIVATE_KEY;
        const PX_BIN id = View(step.pair->info.keyId);
        // Certificate and public-key steps both hand over the whole certificate; only private keys
        // and the random value come from the pair's key.
        const PX_BIN value = step.kind == HSM_OBJ_RANDOM ? View(step.pair->key->random)
                             : privateKey                ? View(step.pair->key->pkcs1)
                                                         : View(*step.pair->certificate);
        const std::string &subject = step.pair == &plan.sign ? signSubject : kmSubject;
        unsigned long handle = 0;
        const LibraryCall put = port.store(subject, id, value, step.kind, handle);
        const int rc = put.result;
        // A token that said it stored without naming the object leaves it out
        // of reach of the undo: taken as a failed store.
        if (rc != 0 || handle == CK_INVALID_HANDLE) {
            report.failure = std::string("storing ") + step.what +
                             " failed: PXAPI_HSM_PutInfoFromSKID: " + std::to_string(rc);
            if (report.explain) report.causes = report.explain(put);
            // Success without a handle is recorded too, so the undo tries it, and a refused
            // destroy then shows in undoLeft instead of passing unseen.
            if (rc == 0) report.stored.push_back({step.pair->info.keyId, step.kind, handle});
            NPKI_Undo(report, port);
            return false;
        }
        report.stored.push_back({step.pair->info.keyId, step.kind, handle});
    }
    // A signal during the last store.
    return !interrupted();
}

// Reads the entry back through the library: list, certificate, one signature. displayName is set
// as soon as a name is chosen, so it may be filled even when the signature step returns false.
bool NPKI_CheckStored(OSSL_LIB_CTX *ctx, const NpkiImportPlan &plan, std::string &displayName, std::string &error,
                      bool oldEntryThere, const NpkiExplain &explain, std::vector<std::string> *causes) {
    auto list = std::make_unique<HSM_DN_LIST>();
    if (const LibraryCall listing = Answered("PXAPI_HSM_GetDnList", [&] { return PXAPI_HSM_GetDnList(list.get()); });
        listing.result != 0) {
        error = "PXAPI_HSM_GetDnList: " + std::to_string(listing.result);
        if (explain && causes != nullptr) *causes = explain(listing);
        return false;
    }
    // The entry is under the signing key's identifier: only the names listed
    // under it are read back, the one showing the stored certificate first.
    displayName.clear();
    const std::vector<const std::vector<unsigned char> *> signId{&plan.sign.info.keyId};
    // These point into list, which has to stay alive and unchanged until displayName is copied.
    std::vector<const char *> underId;
    for (int i = 0; i < list->count && i < HSM_DN_MAX_ITEMS; ++i)
        if (NameHasKeyId(list->items[i].name, signId)) underId.push_back(list->items[i].name);
    for (const char *name : underId) {
        OwnedBin cert;
        if (PXAPI_HSM_GetData(name, "signCert", &cert.bin) == 0 &&
            static_cast<size_t>(cert.bin.length) == plan.sign.certificate->size() &&
            std::memcmp(cert.bin.data, plan.sign.certificate->data(), plan.sign.certificate->size()) == 0) {
            displayName = name;
            break;
        }
    }
    // Beside the old entry of its identifier the list may show the old certificate.
    if (displayName.empty() && oldEntryThere && !underId.empty()) displayName = underId.front();
    if (displayName.empty()) {
        error = "the token does not list the stored certificate";
        return false;
    }
    static const char kData[] = "reviv import: one signature with the stored key";
    // The terminating zero is left out of the hashed text.
    std::vector<unsigned char> digestInfo = Sha256DigestInfo(ctx, reinterpret_cast<const unsigned char *>(kData),
                                                             sizeof kData - 1);
    PX_BIN data = View(digestInfo);
    OwnedBin signature;
    if (const LibraryCall sign = Answered(
            "PXAPI_HSM_ComputeSign", [&] { return PXAPI_HSM_ComputeSign(displayName.c_str(), &data, &signature.bin); });
        sign.result != 0) {
        error = "PXAPI_HSM_ComputeSign: " + std::to_string(sign.result);
        if (explain && causes != nullptr) *causes = explain(sign);
        return false;
    }
    // Ties the three together: the key that signed under displayName must be the one certified by
    // the certificate in the plan, and not, say, that of an old entry.
    if (!VerifyWithCertificate(ctx, *plan.sign.certificate, digestInfo, signature.bin)) {
        error = "the signature of the stored key does not verify with the certificate";
        return false;
    }
    return true;
}
