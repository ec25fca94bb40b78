// Blocks from the buffer services, released when they go out of scope: a bare
// block, and a PX_BIN record with its block.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "rudoz.h"

struct HSM_PxFree {
    void operator()(void *p) const { PX_free(p); }
};
template <typename T>
using HSM_PxBlock = std::unique_ptr<T, HSM_PxFree>;

template <typename T>
HSM_PxBlock<T> HSM_PxMalloc(std::size_t count) {
    return HSM_PxBlock<T>(static_cast<T *>(PX_malloc(count * sizeof(T))));
}

// A record whose length octets can be read: an empty one may have no block.
inline bool HSM_BinReadable(const PX_BIN *bin) {
    return bin != nullptr && bin->length >= 0 && (bin->data != nullptr || bin->length == 0);
}

// A PX_BIN record that gives its block back (PXAPI_BIN_Reset) when it goes out
// of scope, unless release() hands the record on.
class HSM_PxBin {
public:
    HSM_PxBin() = default;
    HSM_PxBin(const HSM_PxBin &) = delete;
    HSM_PxBin &operator=(const HSM_PxBin &) = delete;
    HSM_PxBin(HSM_PxBin &&other) noexcept : bin_(other.release()) {}
    HSM_PxBin &operator=(HSM_PxBin &&other) noexcept {
        if (this != &other) {
            PXAPI_BIN_Reset(&bin_);
            bin_ = other.release();
        }
        return *this;
    }
    ~HSM_PxBin() { PXAPI_BIN_Reset(&bin_); }

    // The record for a routine that fills it; whatever it held is given back first.
    PX_BIN *out() {
        PXAPI_BIN_Reset(&bin_);
        return &bin_;
    }
    const PX_BIN &get() const { return bin_; }
    unsigned char *data() const { return bin_.data; }
    int length() const { return bin_.length; }
    PX_BIN release() { return std::exchange(bin_, PX_BIN{0, nullptr}); }

private:
    PX_BIN bin_ = {0, nullptr};
};
