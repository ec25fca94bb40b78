// Level array and level buffers: allocation, growth by ten, release.
#include <cstring>

#include "levels.h"

namespace {

// New array of capacity + 1 zeroed entries, with own buffers for entries
// first .. capacity when ownSize > 0. Null (with nothing left allocated) on failure.
DER_LEVEL *allocArray(int32_t capacity, int32_t first, int32_t ownSize) {
    auto *levels = static_cast<DER_LEVEL *>(PX_calloc(static_cast<size_t>(capacity) + 1, sizeof(DER_LEVEL)));
    if (levels == nullptr) return nullptr;
    if (ownSize <= 0) return levels;
    // A growing call passes the old capacity + 1 as first, so only the added entries get buffers.
    // Going from 10 to 20, entries 11 to 20 are filled here and 0 to 10 stay zero until the caller
    // copies them in.
    for (int32_t i = first; i <= capacity; ++i) {
        auto *buffer = static_cast<unsigned char *>(PX_calloc(static_cast<size_t>(ownSize), 1));
        if (buffer == nullptr) {
            for (int32_t j = first; j < i; ++j) PX_free(levels[j].ownBuffer);
            PX_free(levels);
            return nullptr;
        }
        levels[i] = {ownSize, buffer, 0, buffer};
    }
    return levels;
}

}  // namespace

int DER_Fail(DER_CTX *ctx) {
    ctx->failed = 1;
    return -1;
}

int DER_AllocLevels(DER_CTX *ctx, int32_t ownSize) {
    DER_LEVEL *levels = allocArray(DER_LEVEL_STEP, 1, ownSize);
    if (levels == nullptr) return DER_Fail(ctx);
    ctx->levels = ctx->levelsAlloc = levels;
    ctx->capacity = DER_LEVEL_STEP;
    return 0;
}

int DER_GrowLevels(DER_CTX *ctx, int32_t ownSize) {
    // The array has capacity + 1 entries, so with capacity 10 a step up from depth 9 lands on
    // entry 10, which exists. Growth starts at depth 10.
    if (ctx->depth < ctx->capacity) return 0;
    if (ctx->capacity > INT32_MAX - DER_LEVEL_STEP - 1) return DER_Fail(ctx);
    int32_t capacity = ctx->capacity + DER_LEVEL_STEP;
    DER_LEVEL *levels = allocArray(capacity, ctx->capacity + 1, ownSize);
    if (levels == nullptr) return DER_Fail(ctx);
    // The copy hands the existing buffers over to the new array, so only the old array is freed
    // afterwards, not its buffers.
    std::memcpy(levels, ctx->levels, (static_cast<size_t>(ctx->depth) + 1) * sizeof(DER_LEVEL));
    PX_free(ctx->levelsAlloc);
    ctx->levels = ctx->levelsAlloc = levels;
    ctx->capacity = capacity;
    return 0;
}

void DER_ReleaseLevels(DER_CTX *ctx) {
    if (ctx->levelsAlloc != nullptr) {
        // Frees ownBuffer rather than data: level 0 and the reader's levels point data at memory
        // the context does not own.
        for (int32_t i = 0; i <= ctx->capacity; ++i) PX_free(ctx->levelsAlloc[i].ownBuffer);
        PX_free(ctx->levelsAlloc);
    }
    ctx->levels = ctx->levelsAlloc = nullptr;
    ctx->capacity = 0;
    ctx->depth = 0;
}
