// The tool's PX_BIN records: a view of bytes the tool keeps, and the owner of
// a block the library handed out, given back with the buffer services.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <vector>

#include "rudoz.h"

inline PX_BIN View(std::vector<unsigned char> &&) = delete;  // the record would outlive the bytes
inline PX_BIN View(const std::vector<unsigned char> &b) {
    return PX_BIN{static_cast<int>(b.size()), const_cast<unsigned char *>(b.data())};
}

struct OwnedBin {
    PX_BIN bin{0, nullptr};
    size_t wipe = 0;  // bytes of the block wiped before it goes back: it held a secret
    ~OwnedBin() {
        if (bin.data != nullptr && wipe > 0) OPENSSL_cleanse(bin.data, wipe);
        PXAPI_BIN_Reset(&bin);
    }
    std::vector<unsigned char> bytes() const {
        return bin.data && bin.length > 0 ? std::vector<unsigned char>(bin.data, bin.data + bin.length)
                                          : std::vector<unsigned char>{};
    }
};
