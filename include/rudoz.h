/* Buffer services shared by the library and its callers (librudoz).
 *
 * Every block the library hands to a caller, inside a PX_BIN or as a
 * returned string, comes from these functions and is released with them. */
#ifndef RUDOZ_H
#define RUDOZ_H

#include <stddef.h>

#if defined(_WIN32) && !defined(_WIN64)
#define RUDOZ_CALL __stdcall
#else
#define RUDOZ_CALL
#endif

#if defined(_WIN32) && defined(RUDOZ_BUILDING)
/* RUDOZ.dll names its exports in its .def file. */
#define RUDOZ_EXPORT
#elif defined(_WIN32)
#define RUDOZ_EXPORT __declspec(dllimport)
#else
#define RUDOZ_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A byte string: length 0 or less means empty; data is null when empty. */
typedef struct PX_BIN {
    int length;
    unsigned char *data;
} PX_BIN;

RUDOZ_EXPORT void *RUDOZ_CALL PX_malloc(size_t size);
/* A zero-filled block of count * size bytes; either order of the two counts. */
RUDOZ_EXPORT void *RUDOZ_CALL PX_calloc(size_t count, size_t size);
RUDOZ_EXPORT void RUDOZ_CALL PX_free(void *block);
/* Gives the record its own copy of the bytes; returns 0, or -1 when there is
 * no record or no memory (the record is then left empty). */
RUDOZ_EXPORT int RUDOZ_CALL PXAPI_BIN_Set(PX_BIN *bin, const void *data, int length);
/* Releases the record's block and leaves it empty; returns 0, also for an
 * empty or null record (nothing to release). */
RUDOZ_EXPORT int RUDOZ_CALL PXAPI_BIN_Reset(PX_BIN *bin);

#ifdef __cplusplus
}
#endif

#endif
