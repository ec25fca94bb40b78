/*
 * Wraps the C heap behind the three buffer service functions, with both allocators sharing one
 * call count and one count of held blocks.
 */
#include "support/alloc_count.h"

#include <cstdlib>

#ifdef _WIN32
#define RUDOZ_BUILDING  // defined here, not imported
#endif
#include "rudoz.h"

namespace {
long g_outstanding = 0;
unsigned long g_allocations = 0;
unsigned long g_failAt = 0;

// Refused calls count too: after FailNth(2) the second call gets null and the third goes through
// to the heap.
bool Refuse() { return ++g_allocations == g_failAt; }
}  // namespace

namespace alloc_count {
long Outstanding() { return g_outstanding; }
void FailNth(unsigned long nth) {
    g_failAt = nth;
    g_allocations = 0;
}
unsigned long Allocations() { return g_allocations; }
}  // namespace alloc_count

extern "C" {

void *RUDOZ_CALL PX_malloc(size_t size) {
    if (Refuse()) return nullptr;
    // malloc(0) may return null, which a caller would take for a failure, so one byte is
    // requested.
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++g_outstanding;
    return p;
}

void *RUDOZ_CALL PX_calloc(size_t count, size_t size) {
    if (Refuse()) return nullptr;
    void *p = (count == 0 || size == 0) ? std::calloc(1, 1) : std::calloc(count, size);
    if (p != nullptr) ++g_outstanding;
    return p;
}

void RUDOZ_CALL PX_free(void *block) {
    if (block == nullptr) return;
    --g_outstanding;
    std::free(block);
}

}  // extern "C"

#include "support/rudoz_import_pointers.h"
