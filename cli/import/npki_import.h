// Puts a certificate read from disk and its private key onto the token
// through the library's exports, all or nothing: each pair under its
// certificate's subject key identifier, so that it lists and signs as one
// entry. The session is the caller's (loaded, opened, logged in).
#pragma once

#include <openssl/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/core/library_call.h"
#include "npki/npki_cert.h"
#include "npki/npki_key.h"
#include "rudoz.h"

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

// One object the import wrote, by the handle that destroys it again.
struct NpkiStored {
    std::vector<unsigned char> keyId;
    int kind;
    unsigned long handle;
};

// The causes of a failed call in words, from its answer (the caller's table).
using NpkiExplain = std::function<std::vector<std::string>(const LibraryCall &call)>;

struct NpkiImportReport {
    std::vector<NpkiStored> stored;  // in the order written; emptied again when undone
    std::string failure;             // what failed, for the message
    bool undone = false;             // a failure after stores: they were destroyed again
    bool undoFailed = false;         // ...and a destroy failed too: the token is not as it was
    size_t undoLeft = 0;             // the objects of this import a failed undo left
    bool interrupted = false;
    int signal = 0;  // the signal that interrupted it
    // Given by the caller: the causes of a failed call in words, from that
    // call's answer; they land in causes.
    NpkiExplain explain;
    std::vector<std::string> causes;
};

// An object the token holds under one of the plan's key identifiers.
struct NpkiTokenObject {
    unsigned long handle = 0;
    unsigned long objectClass = 0;
    std::string label;    // as stored
    std::string subject;  // UTF-8; empty when none was read
};

// What the token holds under the plan's key identifiers, before anything is
// written.
struct NpkiSurvey {
    std::vector<std::string> listed;          // display names (EUC-KR) of the entries under those identifiers
    std::vector<unsigned long> entryObjects;  // their objects under those identifiers: what --replace replaces
    std::vector<NpkiTokenObject> strangers;   // every other object there
    std::string strangerKeyIdHex;             // the identifier they are under
};

// Fills the plan's certificate records and checks it: each key belongs to
// its certificate, the signing certificate has signing use. false with the
// message in error ("signPri.key does not belong to signCert.der").
bool NPKI_PreparePlan(OSSL_LIB_CTX *ctx, NpkiImportPlan &plan, std::string &error);

// Whether the token lists a certificate under one of the plan's key
// identifiers; names receives the display names (EUC-KR) of those entries.
bool NPKI_FindOnToken(const NpkiImportPlan &plan, std::vector<std::string> &names);

// Every object under the plan's key identifiers, of any class, and the random
// values labelled with them: those of a listed entry (its certificate by
// value, its keys by the certificate's modulus, its random value by its key
// identifier) and the others. false with the reason in error when the token
// cannot be read.
bool NPKI_SurveyToken(OSSL_LIB_CTX *ctx, const NpkiImportPlan &plan, NpkiSurvey &survey, std::string &error);
// "a certificate (label 'x', subject CN=...)", for the refusal that names it.
std::string NPKI_DescribeObject(const NpkiTokenObject &object);

// What storing and undoing ask of the token: store one object as
// PXAPI_HSM_PutInfoFromSKID does, its new handle in handle (0 unless stored),
// and destroy one object by its handle (0, or the failing result).
struct NpkiTokenPort {
    std::function<LibraryCall(const std::string &subject, const PX_BIN &keyId, const PX_BIN &value, int kind,
                              unsigned long &handle)>
        store;
    std::function<int(unsigned long handle)> destroy;
};
// The port on the library's open session.
const NpkiTokenPort &NPKI_LibraryPort();

// Destroys the objects of handles, all of them even after a failure. The
// number that could not be destroyed; the first failing result in *firstFailure.
size_t NPKI_DestroyAll(const std::vector<unsigned long> &handles, int *firstFailure,
                       const NpkiTokenPort &port = NPKI_LibraryPort());

// Whether the token's memory figures leave room for the plan; true when the
// token reports none. error tells what is short, or that the figures could
// not be read (the library's session is gone then; explain's words for that
// failure land in causes).
bool NPKI_HasRoom(const NpkiImportPlan &plan, std::string &error, const NpkiExplain &explain,
                  std::vector<std::string> &causes);

// Stores the key-management certificate and keys (kinds 6, 4, 5), then the
// signing certificate, private key, public key and random value (3, 1, 2, 7),
// keeping each new object's handle. On a failed store, or a SIGINT, SIGTERM
// or SIGHUP noted before or during any store, the last one included,
// destroys the objects it made and returns false.
bool NPKI_Store(const NpkiImportPlan &plan, NpkiImportReport &report, const NpkiTokenPort &port = NPKI_LibraryPort());

// Destroys the objects report holds (the newest first), notes whether all
// went, and empties the list.
bool NPKI_Undo(NpkiImportReport &report, const NpkiTokenPort &port = NPKI_LibraryPort());

// SIGINT, SIGTERM and SIGHUP are noted, not fatal, while one lives, so that
// an import can undo its work before it ends; a module's call that the signal
// meets goes on (SA_RESTART). The handlers of before come back after.
class NpkiInterruptScope {
public:
    NpkiInterruptScope();
    ~NpkiInterruptScope();
    NpkiInterruptScope(const NpkiInterruptScope &) = delete;
    NpkiInterruptScope &operator=(const NpkiInterruptScope &) = delete;
    // The signal noted, 0 when none.
    static int Noted();
    // Ends the process by signal with its default action, as if it had not
    // been caught, so that whoever started the tool sees it.
    [[noreturn]] static void EndBySignal(int signal);

    // The signal's name in words ("Interrupt").
    static std::string SignalName(int signal);

private:
    // The handlers of before, as the system keeps them.
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// The display name under which GetDnList lists the signing certificate, then
// one signature made with the stored key over a SHA-256 DigestInfo, verified
// against the certificate with OpenSSL. oldEntryThere: an entry of the same
// key identifier is still on the token (--replace before it goes), which may
// be the one listed; the entry under the signing key identifier then
// counts. false with the reason in error, and the causes of a failed export
// by explain in *causes when both are given.
bool NPKI_CheckStored(OSSL_LIB_CTX *ctx, const NpkiImportPlan &plan, std::string &displayName, std::string &error,
                      bool oldEntryThere = false, const NpkiExplain &explain = {},
                      std::vector<std::string> *causes = nullptr);
