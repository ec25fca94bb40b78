// The reader: walks an encoding in the caller's buffer without copying it.
#include <cstring>

#include "levels.h"

namespace {

// Reads the element at the current position of the current level, which must
// lie wholly within the level, and moves past it. Returns its total length or 0.
int readElement(DER_CTX *ctx, int tag, const unsigned char **element, const unsigned char **contents,
                uint32_t *contentLength) {
    DER_LEVEL *level = &ctx->levels[ctx->depth];
    // Besides ending the level, this keeps a remainder of 0 from reaching DER_ParseHeader, which
    // would take it as no bound.
    if (level->position >= level->size) return 0;
    const unsigned char *at = level->data + level->position;
    int total = DER_ParseHeader(at, static_cast<uint32_t>(level->size - level->position), contents, contentLength, tag);
    if (total == 0) return 0;
    // Moves only after a successful parse. The total cannot exceed the remainder passed as the
    // bound, so position stays at or below size.
    level->position += total;
    *element = at;
    return total;
}

}  // namespace

int DER_InitReader(DER_CTX *ctx, const PX_BIN *in) {
    if (ctx == nullptr) return -1;
    std::memset(ctx, 0, sizeof *ctx);
    if (in == nullptr || in->data == nullptr || in->length < DER_MIN_BUFFER || in->length > DER_MAX_BUFFER)
        return DER_Fail(ctx);
    // An own size of 0 gives levels without buffers, since each one will point into the input.
    if (DER_AllocLevels(ctx, 0) != 0) return -1;
    ctx->levels[0] = {in->length, in->data, 0, nullptr};
    return 0;
}

int DER_EnterConstructed(DER_CTX *ctx, DER_ITEM *result, int tag) {
    if (ctx == nullptr || ctx->failed) return -1;
    const unsigned char *element, *contents;
    uint32_t length;
    // The parent moves past the whole element before its contents are entered, so leaving resumes
    // at the next sibling even if some children were not read. For 30 03 02 01 05 the parent
    // advances by 5 and the new level has size 3.
    int total = readElement(ctx, tag, &element, &contents, &length);
    if (total == 0) return DER_Fail(ctx);
    if (DER_GrowLevels(ctx, 0) != 0) return -1;
    // The level is looked up only after the growth, which may have replaced the array. The
    // contents pointer is unaffected because it points into the input.
    ctx->levels[++ctx->depth] = {static_cast<int32_t>(length), const_cast<unsigned char *>(contents), 0, nullptr};
    if (result) DER_SetItem(result, element, static_cast<uint32_t>(total));
    return 0;
}

int DER_GetItem(DER_CTX *ctx, DER_ITEM *result, int tag) {
    if (ctx == nullptr || ctx->failed) return -1;
    const unsigned char *element, *contents;
    uint32_t length;
    if (readElement(ctx, tag, &element, &contents, &length) == 0) return DER_Fail(ctx);
    // The item holds the contents alone, while DER_EnterConstructed gives the element with its
    // header. It points into the input buffer, which must outlive it.
    if (result) DER_SetItem(result, contents, length);
    return 0;
}

int DER_LeaveConstructed(DER_CTX *ctx, DER_ITEM *result) {
    if (ctx == nullptr || ctx->failed) return -1;
    if (ctx->depth == 0) return -1;
    ctx->levels[ctx->depth] = {};
    DER_LEVEL *parent = &ctx->levels[--ctx->depth];
    // The span runs from the start of the parent's contents to the end of the element just left,
    // so it includes earlier siblings too.
    if (result) DER_SetItem(result, parent->data, static_cast<uint32_t>(parent->position));
    return 0;
}

int DER_FreeReader(DER_CTX *ctx) {
    if (ctx == nullptr) return 0;
    DER_ReleaseLevels(ctx);
    return 0;
}
