/*
 * Routes the global operator new and delete through malloc and free, and searches each block for
 * the marker just before it is freed. A hit is remembered in g_markerFreed, which neither Start
 * nor Stop resets.
 */
#include "support/freed_block_watch.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char *volatile g_marker = nullptr;
volatile std::size_t g_length = 0;
volatile bool g_watching = false;
volatile bool g_markerFreed = false;

void *Allocate(std::size_t size) {
    // malloc(0) may return null, which would look like exhausted memory, so one byte is requested
    // instead.
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void Release(void *p) noexcept {
    // The search must come before free, while the block still belongs to the caller. It covers the
    // usable size, which can exceed the size requested.
    if (p != nullptr && g_watching && memmem(p, malloc_usable_size(p), g_marker, g_length) != nullptr)
        g_markerFreed = true;
    std::free(p);
}

}  // namespace

namespace freed_block_watch {

void Start(const char *marker, std::size_t length) {
    g_marker = marker;
    g_length = length;
    // Switched on last, so Release finds marker and length already set.
    g_watching = true;
}

void Stop() { g_watching = false; }

bool MarkerFreed() { return g_markerFreed; }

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
