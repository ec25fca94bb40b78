// The tool's own OpenSSL library context for the certificate files of disk:
// SEED, PBKDF1 and RC2 live in OpenSSL's legacy provider, which is loaded
// here only, never into the process default context that the library uses.
#pragma once

#include <openssl/types.h>

#include <string>

class NpkiContext {
public:
    NpkiContext();
    ~NpkiContext();
    NpkiContext(const NpkiContext &) = delete;
    NpkiContext &operator=(const NpkiContext &) = delete;

    // False, with the reason in error(), when a provider did not load.
    bool ok() const { return ctx_ != nullptr; }
    OSSL_LIB_CTX *get() const { return ctx_; }
    const std::string &error() const { return error_; }

private:
    OSSL_LIB_CTX *ctx_ = nullptr;
    OSSL_PROVIDER *legacy_ = nullptr, *default_ = nullptr;
    std::string error_;
};

// The first error OpenSSL queued, as text, and the queue emptied; fallback when none.
std::string NpkiOpensslError(const char *fallback);

// Whether the error queue tells of a decryption whose padding or result did
// not read, which is what a wrong password gives; the queue is emptied.
bool NpkiQueueSaysWrongPassword();
