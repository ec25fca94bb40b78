/*
 * Computes digests with Windows CNG. PLT_Digest maps the algorithm number to a CNG name, opens a
 * provider, asks it for the digest size, then creates a hash object, feeds it the data and
 * finishes it into out. Provider and Hash own their handles, so an early return closes whatever
 * was opened.
 */
#include "platform/hash.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <limits>

namespace {

const wchar_t *AlgorithmFor(int algorithm) {
    switch (algorithm) {
        case REZ_HASH_SHA1: return BCRYPT_SHA1_ALGORITHM;
        case REZ_HASH_SHA256: return BCRYPT_SHA256_ALGORITHM;
        default: return nullptr;
    }
}

class Provider {
public:
    explicit Provider(const wchar_t *algorithm) {
        // A negative status is a failure; the handle is then nulled so that get() shows it and the
        // destructor closes nothing.
        if (BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0) < 0) handle_ = nullptr;
    }
    ~Provider() {
        if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Provider(const Provider &) = delete;
    Provider &operator=(const Provider &) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class Hash {
public:
    explicit Hash(BCRYPT_ALG_HANDLE provider) {
        if (BCryptCreateHash(provider, &handle_, nullptr, 0, nullptr, 0, 0) < 0) handle_ = nullptr;
    }
    ~Hash() {
        if (handle_ != nullptr) BCryptDestroyHash(handle_);
    }
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
    BCRYPT_HASH_HANDLE get() const { return handle_; }

private:
    BCRYPT_HASH_HANDLE handle_ = nullptr;
};

}  // namespace

int PLT_Digest(int algorithm, const unsigned char *data, std::size_t length, unsigned char *out) {
    const wchar_t *name = AlgorithmFor(algorithm);
    // BCryptHashData counts in ULONG, so a longer input is refused here instead of being cut by
    // the cast below.
    if (name == nullptr || length > std::numeric_limits<ULONG>::max()) return -1;
    Provider provider(name);
    if (provider.get() == nullptr) return -1;
    DWORD size = 0;
    ULONG got = 0;
    if (BCryptGetProperty(provider.get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&size), sizeof size, &got, 0) <
            0 ||
        size == 0 || size > REZ_MAX_DIGEST)
        return -1;
    // Declared after provider and so destroyed before it: the hash handle goes before the
    // algorithm handle it came from.
    Hash hash(provider.get());
    if (hash.get() == nullptr) return -1;
    // BCrypt takes a non-const pointer but does not write through it.
    if (length > 0 && BCryptHashData(hash.get(), const_cast<PUCHAR>(data), static_cast<ULONG>(length), 0) < 0)
        return -1;
    if (BCryptFinishHash(hash.get(), out, size, 0) < 0) return -1;
    return static_cast<int>(size);
}
