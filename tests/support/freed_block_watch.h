// Watches the blocks a process releases for a marker, to prove that no copy
// of a secret is left behind in freed memory. Linking freed_block_watch.cpp
// into a test executable replaces the global operator new and delete (Linux:
// it measures each block with malloc_usable_size).
#pragma once

#include <cstddef>

namespace freed_block_watch {

// From now on every released block is searched for the first length bytes
// of marker, which must outlive the watch.
void Start(const char *marker, std::size_t length);
void Stop();
// Whether a block released while watching held the marker.
bool MarkerFreed();

}  // namespace freed_block_watch
