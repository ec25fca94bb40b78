#include "support/alloc_count.h"

#include <cstdlib>

#ifdef _WIN32
#define RUDOZ_BUILDING  // defined here, not imported
#endif
#include "rudoz.h"

#ifdef _WIN32
#include "platform/bin_record.h"
#endif

namespace {
long g_outstanding = 0;
unsigned long g_allocations = 0;
unsigned long g_failAt = 0;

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

#ifdef _WIN32
// Callers of a DLL's function call through its import pointer. Defining the
// pointers here, before the import library is searched, sends the library's
// calls to the counting versions. The records' copy and release would call
// RUDOZ.dll's own allocator, out of the count: they come here too.
namespace {
int RUDOZ_CALL CountedBinSet(PX_BIN *bin, const void *data, int length) {
    return RUDOZ_BinSet(bin, data, length, PX_malloc);
}
int RUDOZ_CALL CountedBinReset(PX_BIN *bin) { return RUDOZ_BinReset(bin, PX_free); }
}  // namespace

// The pointers' names: __imp_ and the symbol, decorated on x86 only.
#ifdef _WIN64
#define IMPORT_NAME(name, bytes) "__imp_" #name
#else
#define IMPORT_NAME(name, bytes) "__imp__" #name "@" #bytes
#endif
extern "C" {
void *(RUDOZ_CALL *imp_PX_malloc)(size_t) __asm__(IMPORT_NAME(PX_malloc, 4)) = PX_malloc;
void *(RUDOZ_CALL *imp_PX_calloc)(size_t, size_t) __asm__(IMPORT_NAME(PX_calloc, 8)) = PX_calloc;
void(RUDOZ_CALL *imp_PX_free)(void *) __asm__(IMPORT_NAME(PX_free, 4)) = PX_free;
int(RUDOZ_CALL *imp_PXAPI_BIN_Set)(PX_BIN *, const void *, int) __asm__(IMPORT_NAME(PXAPI_BIN_Set, 12)) = CountedBinSet;
int(RUDOZ_CALL *imp_PXAPI_BIN_Reset)(PX_BIN *) __asm__(IMPORT_NAME(PXAPI_BIN_Reset, 4)) = CountedBinReset;
}
#endif
