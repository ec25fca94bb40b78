// Included once by a test source that defines PX_malloc, PX_calloc and
// PX_free. On Windows the library calls RUDOZ.dll through its import
// pointers; defining the pointers here, before the import library is
// searched, sends the library's calls to the including file's functions. The
// records' copy and release would call RUDOZ.dll's own allocator: they come
// here too.
#pragma once

#ifdef _WIN32
#include "platform/bin_record.h"
#include "rudoz.h"

namespace {
int RUDOZ_CALL RedirectedBinSet(PX_BIN *bin, const void *data, int length) {
    return RUDOZ_BinSet(bin, data, length, PX_malloc);
}
int RUDOZ_CALL RedirectedBinReset(PX_BIN *bin) { return RUDOZ_BinReset(bin, PX_free); }
}  // namespace

// The pointers' names: __imp_ and the symbol, decorated on x86 only.
#ifdef _WIN64
#define REVIV_IMPORT_NAME(name, bytes) "__imp_" #name
#else
#define REVIV_IMPORT_NAME(name, bytes) "__imp__" #name "@" #bytes
#endif
extern "C" {
void *(RUDOZ_CALL *imp_PX_malloc)(size_t) __asm__(REVIV_IMPORT_NAME(PX_malloc, 4)) = PX_malloc;
void *(RUDOZ_CALL *imp_PX_calloc)(size_t, size_t) __asm__(REVIV_IMPORT_NAME(PX_calloc, 8)) = PX_calloc;
void(RUDOZ_CALL *imp_PX_free)(void *) __asm__(REVIV_IMPORT_NAME(PX_free, 4)) = PX_free;
int(RUDOZ_CALL *imp_PXAPI_BIN_Set)(PX_BIN *, const void *,
                                   int) __asm__(REVIV_IMPORT_NAME(PXAPI_BIN_Set, 12)) = RedirectedBinSet;
int(RUDOZ_CALL *imp_PXAPI_BIN_Reset)(PX_BIN *) __asm__(REVIV_IMPORT_NAME(PXAPI_BIN_Reset, 4)) = RedirectedBinReset;
}
#undef REVIV_IMPORT_NAME
#endif
