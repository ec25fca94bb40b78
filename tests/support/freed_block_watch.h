// Watches the blocks a process releases for markers, to prove that no copy
// of a secret is left behind in freed memory. Linking freed_block_watch.cpp
// into a test executable replaces the global operator new and delete, and
// puts its own PX_malloc, PX_calloc and PX_free in front of the buffer
// services' (on Windows in front of the calls into RUDOZ.dll, the records'
// copy and release among them, as alloc_count.cpp does; so a test links one
// of the two). Each block is measured with malloc_usable_size (Windows: _msize).
#pragma once

#include <cstddef>

namespace freed_block_watch {

struct Marker {
    const void *data;
    std::size_t length;
};

// From now on every released block is searched for each of the count
// markers, which must outlive the watch (as must the array).
void Start(const Marker *markers, std::size_t count);
// The same for the first length bytes of one marker.
void Start(const char *marker, std::size_t length);
void Stop();
// Whether a block released while watching held a marker.
bool MarkerFreed();
// The index of the first marker found in a released block, or -1.
int MarkerFound();
// Blocks of the buffer services released while watching.
unsigned long PxBlocksReleased();

}  // namespace freed_block_watch
