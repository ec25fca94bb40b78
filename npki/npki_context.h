// The tool's own OpenSSL library context for the certificate files of disk:
// SEED, PBKDF1 and RC2 live in OpenSSL's legacy provider, which is loaded
// here only, never into the process default context that the library uses.
#pragma once

#include <openssl/crypto.h>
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

// Makes ctx the thread's default library context while it lives, for the
// calls of OpenSSL that take none of their own and fetch from the default.
class NpkiDefaultContextScope {
public:
    explicit NpkiDefaultContextScope(OSSL_LIB_CTX *ctx) : previous_(OSSL_LIB_CTX_set0_default(ctx)) {}
    ~NpkiDefaultContextScope() { OSSL_LIB_CTX_set0_default(previous_); }
    NpkiDefaultContextScope(const NpkiDefaultContextScope &) = delete;
    NpkiDefaultContextScope &operator=(const NpkiDefaultContextScope &) = delete;

private:
    OSSL_LIB_CTX *previous_;
};

// The first error OpenSSL queued, as text, and the queue emptied; fallback when none.
std::string NpkiOpensslError(const char *fallback);

// Whether the error queue tells of a decryption whose padding or result did
// not read, which is what a wrong password gives; the queue is emptied.
bool NpkiQueueSaysWrongPassword();
