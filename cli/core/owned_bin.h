// The tool's PX_BIN records: a view of bytes the tool keeps, and the owner of
// a block the library handed out, given back with the buffer services.
#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "rudoz.h"

inline PX_BIN View(std::vector<unsigned char> &&) = delete;  // the record would outlive the bytes
inline PX_BIN View(const std::vector<unsigned char> &b) {
    return PX_BIN{static_cast<int>(b.size()), const_cast<unsigned char *>(b.data())};
}

// A block the library handed out, move-only. Any block may hold a secret (a
// random value, a converted password), so the whole of it is cleared before
// it goes back: its length, or the room the call is known to hand out when
// that is larger (HSM_DATA_BLOCK for GetData).
class OwnedBin {
public:
    PX_BIN bin{0, nullptr};

    explicit OwnedBin(size_t room = 0) : room_(room) {}
    OwnedBin(const OwnedBin &) = delete;
    OwnedBin &operator=(const OwnedBin &) = delete;
    OwnedBin(OwnedBin &&other) noexcept : bin(other.bin), room_(other.room_) { other.bin = PX_BIN{0, nullptr}; }
    OwnedBin &operator=(OwnedBin &&other) noexcept {
        if (this != &other) {
            Release();
            bin = other.bin;
            room_ = other.room_;
            other.bin = PX_BIN{0, nullptr};
        }
        return *this;
    }
    ~OwnedBin() { Release(); }

    // A copy of a value that is no secret (a certificate, a public key, a
    // signature); a secret stays in the block or moves into an NpkiSecret.
    std::vector<unsigned char> PublicBytes() const {
        return bin.data && bin.length > 0 ? std::vector<unsigned char>(bin.data, bin.data + bin.length)
                                          : std::vector<unsigned char>{};
    }

private:
    void Release() {
        const size_t length = bin.length > 0 ? static_cast<size_t>(bin.length) : 0;
        if (bin.data != nullptr) OPENSSL_cleanse(bin.data, std::max(length, room_));
        PXAPI_BIN_Reset(&bin);
    }

    size_t room_;  // bytes of the block known to be handed out, beyond its length
};
