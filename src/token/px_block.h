// A block from the buffer services, released when it goes out of scope.
#pragma once

#include <cstddef>
#include <memory>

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
