// Bytes of a secret (a password, a decrypted key, the random value): cleared
// before their memory is given back, never copied by accident.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>
#include <span>

class NpkiSecret {
public:
    NpkiSecret() = default;
    NpkiSecret(const unsigned char *data, size_t size) { Assign(data, size); }
    ~NpkiSecret() { Clear(); }
    NpkiSecret(const NpkiSecret &) = delete;
    NpkiSecret &operator=(const NpkiSecret &) = delete;
    NpkiSecret(NpkiSecret &&other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    NpkiSecret &operator=(NpkiSecret &&other) noexcept {
        if (this != &other) {
            Clear();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }

    // size zero-filled bytes, the old ones cleared.
    void Allocate(size_t size) {
        Clear();
        if (size == 0) return;
        data_ = new unsigned char[size]();
        size_ = size;
    }
    void Assign(const unsigned char *data, size_t size) {
        Allocate(size);
        if (size != 0) std::memcpy(data_, data, size);
    }
    // Keeps the first size bytes and clears the rest (the room stays).
    void Shrink(size_t size) {
        if (size >= size_) return;
        OPENSSL_cleanse(data_ + size, size_ - size);
        size_ = size;
        if (size == 0) Clear();
    }
    void Clear() {
        if (data_ != nullptr) {
            OPENSSL_cleanse(data_, size_);
            delete[] data_;
        }
        data_ = nullptr;
        size_ = 0;
    }

    unsigned char *data() { return data_; }
    const unsigned char *data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const unsigned char> span() const { return {data_, size_}; }

private:
    unsigned char *data_ = nullptr;
    size_t size_ = 0;
};
