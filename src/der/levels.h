// The level array shared by the writer and the reader.
#pragma once

#include "der.h"

// Makes the level above the current one available, growing the array by
// DER_LEVEL_STEP when it is full. With ownSize > 0 (writer) every new level
// gets a zero-filled buffer of that size. Returns 0, or -1 with the failed flag set.
int DER_GrowLevels(DER_CTX *ctx, int32_t ownSize);
// Allocates the first array (levels 0 .. DER_LEVEL_STEP) as DER_GrowLevels would.
int DER_AllocLevels(DER_CTX *ctx, int32_t ownSize);
// Releases every level buffer and the array; the context keeps no pointers.
void DER_ReleaseLevels(DER_CTX *ctx);
// Marks the context failed and returns -1.
int DER_Fail(DER_CTX *ctx);
