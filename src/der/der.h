// A small DER writer and reader for RSA key material.
#pragma once

#include <cstdint>

#include "rudoz.h"

enum { DER_MIN_BUFFER = 4, DER_MAX_BUFFER = 14000, DER_LEVEL_STEP = 10 };

struct DER_ITEM {
    uint32_t length;
    unsigned char *data;
};

struct DER_LEVEL {
    int32_t size;
    unsigned char *data;
    int32_t position;
    unsigned char *ownBuffer;
};

struct DER_CTX {
    DER_LEVEL *levels;
    DER_LEVEL *levelsAlloc;
    unsigned char *output;
    PX_BIN *target;
    int32_t depth;
    int32_t capacity;
    int32_t failed;
};

DER_ITEM *DER_SetItem(DER_ITEM *item, const unsigned char *data, uint32_t length);

int DER_InitWriter(DER_CTX *ctx, PX_BIN *out);
int DER_OpenConstructed(DER_CTX *ctx, int tag);
int DER_PutItem(DER_CTX *ctx, const DER_ITEM *item, int tag);
int DER_CloseConstructed(DER_CTX *ctx, DER_ITEM *result);
int DER_FreeWriter(DER_CTX *ctx);

int DER_InitReader(DER_CTX *ctx, const PX_BIN *in);
int DER_EnterConstructed(DER_CTX *ctx, DER_ITEM *result, int tag);
int DER_GetItem(DER_CTX *ctx, DER_ITEM *result, int tag);
int DER_LeaveConstructed(DER_CTX *ctx, DER_ITEM *result);
int DER_FreeReader(DER_CTX *ctx);

// The two encoding rules behind the operations above.
int DER_EncodeTLV(unsigned char *dest, uint32_t room, const unsigned char *src, uint32_t srcLength, int tag);
// The element at data, of which available octets are readable (0: no bound),
// with tag (0: any) as DER_ReadHeader reads it, a 0x80 length octet as empty
// contents: its whole size (at most INT_MAX), or 0. *contents skips an
// INTEGER's sign octet and a BIT STRING's unused-bits octet, which must be there.
int DER_ParseHeader(const unsigned char *data, uint32_t available, const unsigned char **contents,
                    uint32_t *contentLength, int tag);
