// Counts the blocks of the buffer services that are still held, and can make
// one allocation fail. Linking alloc_count.cpp into a test executable puts its
// PX_malloc, PX_calloc and PX_free in front of librudoz's (on Windows in front
// of the calls into RUDOZ.dll, the records' copy and release among them).
#pragma once

#include <cstddef>

namespace alloc_count {

// Blocks from PX_malloc and PX_calloc not yet given to PX_free.
long Outstanding();
// From now on the nth allocation (1-based) returns null; 0 turns this off.
void FailNth(unsigned long nth);
// Allocations since the last FailNth.
unsigned long Allocations();

}  // namespace alloc_count
