// Puts a certificate read from disk and its private key onto the token
// through the library's exports, all or nothing: each pair under its
// certificate's subject key identifier, so that it lists and signs as one
// entry. The session is the caller's (loaded, opened, logged in).
#pragma once

#include <openssl/types.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "npki_cert.h"
#include "npki_key.h"

struct NpkiImportPair {
    const std::vector<unsigned char> *certificate = nullptr;  // DER
    const NpkiPrivateKey *key = nullptr;
    std::string certificateName, keyName;  // for the messages: "signCert.der", "signPri.key"
    NpkiCertificate info;                  // read from the certificate
};

struct NpkiImportPlan {
    NpkiImportPair sign;
    bool km = false;
    NpkiImportPair kmPair;
};

// One object the import wrote, by what deletes it again.
struct NpkiStored {
    std::vector<unsigned char> keyId;
    int kind;
};

struct NpkiImportReport {
    std::vector<NpkiStored> stored;  // in the order written; emptied again when undone
    std::string failure;             // what failed, for the message
    bool undone = false;             // a failure after stores: they were deleted again
    bool undoFailed = false;         // ...and a delete failed too: the token is not as it was
    bool interrupted = false;
    int signal = 0;  // the signal that interrupted it
    // Given by the caller: the causes of a failed export in words, asked
    // while the library's notes are still those of that export (before the
    // deletes of the undo); they land in causes.
    std::function<std::vector<std::string>(const char *exportName, int code)> explain;
    std::vector<std::string> causes;
};

// Fills the plan's certificate records and checks it: each key belongs to
// its certificate, the signing certificate has signing use. false with the
// message in error ("signPri.key does not belong to signCert.der").
bool NPKI_PreparePlan(OSSL_LIB_CTX *ctx, NpkiImportPlan &plan, std::string &error);

// Whether the token lists a certificate under one of the plan's key
// identifiers; names receives the display names (EUC-KR) of those entries.
bool NPKI_FindOnToken(const NpkiImportPlan &plan, std::vector<std::string> &names);

// Deletes every object under the plan's key identifiers (--replace). 0 or the
// failing export's result.
int NPKI_DeleteExisting(const NpkiImportPlan &plan);

// Whether the token's memory figures leave room for the plan; true when the
// token reports none. error tells what is short, or that the figures could
// not be read (the library's session is gone then).
bool NPKI_HasRoom(const NpkiImportPlan &plan, std::string &error);

// Stores the key-management certificate and keys (kinds 6, 4, 5), then the
// signing certificate, private key, public key and random value (3, 1, 2, 7).
// On a failed store, or a SIGINT or SIGTERM noted between stores, deletes what
// it wrote and returns false.
bool NPKI_Store(const NpkiImportPlan &plan, NpkiImportReport &report);

// SIGINT and SIGTERM are noted, not fatal, while one lives, so that an import
// can undo its stores before it exits; the handlers of before come back after.
class NpkiInterruptScope {
public:
    NpkiInterruptScope();
    ~NpkiInterruptScope();
    NpkiInterruptScope(const NpkiInterruptScope &) = delete;
    NpkiInterruptScope &operator=(const NpkiInterruptScope &) = delete;
    // The signal noted, 0 when none.
    static int Noted();

private:
    struct sigaction previousInt_ {
    }, previousTerm_{};
};

// The display name under which GetDnList lists the signing certificate, then
// one signature made with the stored key over a SHA-256 DigestInfo, verified
// against the certificate with OpenSSL. false with the reason in error.
bool NPKI_CheckStored(OSSL_LIB_CTX *ctx, const NpkiImportPlan &plan, std::string &displayName, std::string &error);
