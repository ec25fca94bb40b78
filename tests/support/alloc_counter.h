// Counts the library's live blocks: linking alloc_counter.cpp into a test
// replaces the buffer services' allocator with a counting one.
#pragma once

#include <cstddef>

// Blocks from PX_malloc / PX_calloc not yet given to PX_free.
long AllocCounter_Live();
