/*
 * Replaces the global operator new and delete and the PX allocation calls with versions built on
 * malloc, so that blocks given back through them pass Release, which searches their bytes just
 * before free. Start sets the globals that Look reads. The first match is kept in g_found and ends
 * the searching, and the results stay readable after Stop until the next Start.
 */
#include "support/freed_block_watch.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

#ifdef _WIN32
#define RUDOZ_BUILDING  // defined here, not imported
#endif
#include "rudoz.h"

namespace {

// Backs the single-marker Start: the watch keeps a pointer to its markers, so a local one would
// dangle.
freed_block_watch::Marker g_one;
const freed_block_watch::Marker *volatile g_markers = nullptr;
volatile std::size_t g_count = 0;
volatile bool g_watching = false;
volatile int g_found = -1;
volatile unsigned long g_pxReleased = 0;

// The usable size can exceed what was asked for, so a marker in the tail of a block is found as
// well.
std::size_t BlockSize(void *p) {
#ifdef _WIN32
    return _msize(p);
#else
    return malloc_usable_size(p);
#endif
}

// memmem, which Windows lacks.
bool Holds(const unsigned char *block, std::size_t size, const unsigned char *marker, std::size_t length) {
    if (length == 0 || length > size) return false;
    // The last offset tried is size - length: a block of 24 bytes and a marker of 8 give offsets 0
    // to 16. Comparing the first byte spares most memcmp calls.
    for (std::size_t i = 0; i + length <= size; ++i)
        if (block[i] == marker[0] && std::memcmp(block + i, marker, length) == 0) return true;
    return false;
}

void Look(void *p) {
    if (p == nullptr || !g_watching || g_found >= 0) return;
    const std::size_t size = BlockSize(p);
    for (std::size_t i = 0; i < g_count; ++i) {
        const freed_block_watch::Marker &m = g_markers[i];
        if (Holds(static_cast<const unsigned char *>(p), size, static_cast<const unsigned char *>(m.data), m.length)) {
            // Markers are tried in array order, so when one block holds several, the lowest index
            // is reported.
            g_found = static_cast<int>(i);
            return;
        }
    }
}

void *Allocate(std::size_t size) {
    // malloc(0) may return null, which would look like exhausted memory here, so an empty request
    // gets one byte.
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void Release(void *p) noexcept {
    Look(p);
    std::free(p);
}

}  // namespace

namespace freed_block_watch {

void Start(const Marker *markers, std::size_t count) {
    g_markers = markers;
    g_count = count;
    g_found = -1;
    g_pxReleased = 0;
    // Raised last, once the markers, their count and the cleared results are in place.
    g_watching = true;
}

void Start(const char *marker, std::size_t length) {
    g_one = {marker, length};
    Start(&g_one, 1);
}

void Stop() { g_watching = false; }

bool MarkerFreed() { return g_found >= 0; }

int MarkerFound() { return g_found; }

unsigned long PxBlocksReleased() { return g_pxReleased; }

}  // namespace freed_block_watch

void *operator new(std::size_t size) { return Allocate(size); }
void *operator new[](std::size_t size) { return Allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size == 0 ? 1 : size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void *p) noexcept { Release(p); }
void operator delete[](void *p) noexcept { Release(p); }
void operator delete(void *p, std::size_t) noexcept { Release(p); }
void operator delete[](void *p, std::size_t) noexcept { Release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { Release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { Release(p); }

// The buffer services' blocks, watched as they go back.
extern "C" {

void *RUDOZ_CALL PX_malloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void *RUDOZ_CALL PX_calloc(size_t count, size_t size) {
    // A product too large for size_t is left to calloc, which fails on it instead of wrapping
    // round.
    return (count == 0 || size == 0) ? std::calloc(1, 1) : std::calloc(count, size);
}

void RUDOZ_CALL PX_free(void *block) {
    if (block == nullptr) return;
    // Counts on after a marker was found, when Look no longer searches. Null never gets here.
    if (g_watching) g_pxReleased = g_pxReleased + 1;
    Release(block);
}

}  // extern "C"

#include "support/rudoz_import_pointers.h"
