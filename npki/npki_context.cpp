/*
 * Keeps a private OpenSSL library context with the legacy and default providers in it, and turns
 * OpenSSL's error queue into text or a verdict. The constructor ends either with both providers
 * loaded and ctx_ set, or with all three pointers null and a reason in error_. Both queue
 * functions leave the thread's queue empty when they return.
 */
#include "npki_context.h"

#include <openssl/err.h>
#include <openssl/evperr.h>
#include <openssl/pemerr.h>
#include <openssl/pkcs12err.h>
#include <openssl/proverr.h>
#include <openssl/provider.h>

NpkiContext::NpkiContext() {
    OSSL_LIB_CTX *ctx = OSSL_LIB_CTX_new();
    if (ctx == nullptr) {
        error_ = NpkiOpensslError("no memory for an OpenSSL library context");
        return;
    }
    legacy_ = OSSL_PROVIDER_load(ctx, "legacy");
    // Loading a provider by hand stops OpenSSL from loading the default one by itself, so it has
    // to be named too.
    default_ = OSSL_PROVIDER_load(ctx, "default");
    if (legacy_ == nullptr || default_ == nullptr) {
        error_ = legacy_ == nullptr ? "OpenSSL's legacy provider (SEED, PBKDF1) does not load: "
                                    : "OpenSSL's default provider does not load: ";
        error_ += NpkiOpensslError("no reason given");
        if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
        if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
        legacy_ = default_ = nullptr;
        OSSL_LIB_CTX_free(ctx);
        return;
    }
    // Set last: ok() and the destructor take a non-null ctx_ to mean that both providers are
    // loaded.
    ctx_ = ctx;
}

NpkiContext::~NpkiContext() {
    if (ctx_ == nullptr) return;
    OSSL_PROVIDER_unload(legacy_);
    OSSL_PROVIDER_unload(default_);
    OSSL_LIB_CTX_free(ctx_);
}

std::string NpkiOpensslError(const char *fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool NpkiQueueSaysWrongPassword() {
    bool wrong = false;
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        const int lib = ERR_GET_LIB(code), reason = ERR_GET_REASON(code);
        if ((lib == ERR_LIB_PROV && reason == PROV_R_BAD_DECRYPT) ||
            (lib == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT) ||
            (lib == ERR_LIB_PEM && reason == PEM_R_BAD_DECRYPT) ||
            (lib == ERR_LIB_PKCS12 && reason == PKCS12_R_DECODE_ERROR))
            wrong = true;
    }
    return wrong;
}
