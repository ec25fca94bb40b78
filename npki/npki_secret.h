// Bytes of a secret (a password, a decrypted key, the random value): cleared
// before their memory is given back, never copied by accident. The NPKI
// readers and the tool keep every secret in these.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

// An allocator for containers of secrets: each block is cleared before it
// goes back to the heap, so that no copy stays behind when a container grows
// or dies.
template <class T>
struct NpkiWipingAllocator {
    using value_type = T;
    NpkiWipingAllocator() = default;
    template <class U>
    NpkiWipingAllocator(const NpkiWipingAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T *p, std::size_t n) noexcept {
        if (p != nullptr) OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const NpkiWipingAllocator<U> &) const noexcept {
        return true;
    }
};

// Secret bytes in a container of their own.
using NpkiSecretBytes = std::vector<unsigned char, NpkiWipingAllocator<unsigned char>>;

// The one owner of a secret block: move-only, the bytes it gives up cleared.
class NpkiSecret {
public:
    NpkiSecret() = default;
    NpkiSecret(const unsigned char *data, size_t size) { Assign(data, size); }
    ~NpkiSecret() { Clear(); }
    NpkiSecret(const NpkiSecret &) = delete;
    NpkiSecret &operator=(const NpkiSecret &) = delete;
    // A moved vector hands over its block: nothing to clear behind.
    NpkiSecret(NpkiSecret &&other) noexcept = default;
    NpkiSecret &operator=(NpkiSecret &&other) noexcept {
        if (this != &other) {
            Clear();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }

    // size zero-filled bytes, the old ones cleared.
    void Allocate(size_t size) {
        Clear();
        bytes_ = NpkiSecretBytes(size);
    }
    void Assign(const unsigned char *data, size_t size) {
        Clear();
        bytes_ = size != 0 ? NpkiSecretBytes(data, data + size) : NpkiSecretBytes();
    }
    // Keeps the first size bytes and clears the rest (the room stays).
    void Shrink(size_t size) {
        if (size >= bytes_.size()) return;
        OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
        bytes_.resize(size);
        if (size == 0) Clear();
    }
    // The block itself goes back through the allocator, which clears it.
    void Clear() { NpkiSecretBytes().swap(bytes_); }

    unsigned char *data() { return bytes_.empty() ? nullptr : bytes_.data(); }
    const unsigned char *data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<const unsigned char> span() const { return {data(), size()}; }

private:
    NpkiSecretBytes bytes_;
};
