// The writer: nested constructed elements, each built in the buffer of the
// level above its parent and copied, with its header, into the parent on close.
#include <cstring>

#include "levels.h"

int DER_InitWriter(DER_CTX *ctx, PX_BIN *out) {
    if (ctx == nullptr) return -1;
    std::memset(ctx, 0, sizeof *ctx);
    if (out == nullptr || out->data == nullptr || out->length < DER_MIN_BUFFER || out->length > DER_MAX_BUFFER)
        return DER_Fail(ctx);
    // Each upper level gets a buffer as large as the output, because contents longer than that
    // could not fit once closed.
    if (DER_AllocLevels(ctx, out->length) != 0) return -1;
    // Level 0 writes straight into the caller's buffer. Its null ownBuffer keeps the release from
    // freeing that memory.
    ctx->levels[0] = {out->length, out->data, 0, nullptr};
    ctx->output = out->data;
    ctx->target = out;
    return 0;
}

int DER_OpenConstructed(DER_CTX *ctx, int tag) {
    if (ctx == nullptr || ctx->failed) return -1;
    DER_LEVEL *level = &ctx->levels[ctx->depth];
    if (level->position >= level->size) return DER_Fail(ctx);
    if (DER_GrowLevels(ctx, ctx->levels[0].size) != 0) return -1;
    level = &ctx->levels[ctx->depth];  // the array may have moved
    // Only the tag can be written now, as the length is unknown until the close. The parent's
    // position then rests just after the tag, where DER_CloseConstructed expects it.
    level->data[level->position++] = static_cast<unsigned char>(tag);
    // Only the position is reset; the level keeps its buffer and size, so siblings at the same
    // depth reuse one buffer.
    ctx->levels[++ctx->depth].position = 0;
    return 0;
}

int DER_PutItem(DER_CTX *ctx, const DER_ITEM *item, int tag) {
    if (ctx == nullptr || ctx->failed) return -1;
    if (item == nullptr || item->data == nullptr) return DER_Fail(ctx);
    DER_LEVEL *level = &ctx->levels[ctx->depth];
    if (level->position >= level->size) return DER_Fail(ctx);  // a room of 0 would mean no bound
    int n = DER_EncodeTLV(level->data + level->position, static_cast<uint32_t>(level->size - level->position),
                          item->data, item->length, tag);
    if (n == 0) return DER_Fail(ctx);
    level->position += n;
    return 0;
}

int DER_CloseConstructed(DER_CTX *ctx, DER_ITEM *result) {
    if (ctx == nullptr || ctx->failed) return -1;
    if (ctx->depth == 0) return -1;
    DER_LEVEL *level = &ctx->levels[ctx->depth];
    DER_LEVEL *parent = &ctx->levels[ctx->depth - 1];
    // The element is written over its own tag octet. With the parent at 5 after the open, at is 4;
    // three octets of contents make an element of 5, and the parent ends at 9.
    int32_t at = parent->position - 1;  // the tag octet written by the open
    if (at < 0) return DER_Fail(ctx);
    unsigned char *dest = parent->data + at;
    uint32_t room = static_cast<uint32_t>(parent->size - at);
    int tag = dest[0];
    int n;
    // Empty contents bypass DER_EncodeTLV, which would turn an empty INTEGER into 02 01 00 and
    // give an empty BIT STRING its unused-bits octet. Here the element is the tag and a zero
    // length.
    if (level->position == 0) {
        if (room < 2) return DER_Fail(ctx);
        dest[1] = 0;
        n = 2;
    } else {
        n = DER_EncodeTLV(dest, room, level->data, static_cast<uint32_t>(level->position), tag);
        if (n == 0) return DER_Fail(ctx);
    }
    parent->position = at + n;
    level->position = 0;
    --ctx->depth;
    // The item points into the parent's buffer. Unless the parent is level 0, it goes stale once
    // that buffer is reused or released.
    if (result) DER_SetItem(result, dest, static_cast<uint32_t>(n));
    return 0;
}

int DER_FreeWriter(DER_CTX *ctx) {
    if (ctx == nullptr) return 0;
    // The length must be taken before the levels are released. A second call finds levels null and
    // leaves the length alone.
    if (ctx->levels != nullptr && ctx->target != nullptr) ctx->target->length = ctx->levels[0].position;
    DER_ReleaseLevels(ctx);
    return 0;
}
