// The executable's definitions take the place of librudoz's for the library
// and for librudoz's own calls (they go through the dynamic linker).
#include "support/alloc_counter.h"

#include <atomic>
#include <cstdlib>

#include "rudoz.h"

namespace {
std::atomic<long> g_live{0};
}

long AllocCounter_Live() { return g_live.load(); }

extern "C" {

void *PX_malloc(size_t size) {
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p) ++g_live;
    return p;
}

void *PX_calloc(size_t count, size_t size) {
    void *p = (count == 0 || size == 0) ? std::calloc(1, 1) : std::calloc(count, size);
    if (p) ++g_live;
    return p;
}

void PX_free(void *block) {
    if (block) --g_live;
    std::free(block);
}

}  // extern "C"
