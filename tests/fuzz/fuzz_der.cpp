// Walks any octets with the DER reader, re-writing what it reads with the
// writer: nothing may be read or written outside the buffers, and every
// result must point into the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "der/der.h"

namespace {

struct Walk {
    const unsigned char *begin, *end;
    DER_CTX reader, writer;
    // One budget for the whole walk: nested levels draw on the same 4096 steps, so it ends even if
    // the reader stops advancing.
    int steps = 0;

    void check(const DER_ITEM &item) const {
        // The pointer is bounded first, so end - item.data cannot be negative when cast; comparing
        // lengths avoids forming a pointer past the input.
        if (item.data < begin || item.data > end || item.length > static_cast<size_t>(end - item.data)) std::abort();
    }

    void level(int depth) {
        while (steps++ < 4096) {
            // Looked up anew on each pass, since entering and leaving elements changes
            // reader.depth.
            const DER_LEVEL &l = reader.levels[reader.depth];
            if (l.position >= l.size) return;
            unsigned char identifier = l.data[l.position];
            DER_ITEM item{};
            // Bit 0x20 marks a constructed element: 0x30 has it and is entered, 0x04 does not.
            // From depth 40 on, constructed elements are read whole, which bounds the recursion.
            if ((identifier & 0x20) && depth < 40) {
                if (DER_EnterConstructed(&reader, &item, 0) != 0) return;
                check(item);
                // Writer results are ignored here and below: running out of room is allowed,
                // writing outside it is not.
                DER_OpenConstructed(&writer, identifier);
                level(depth + 1);
                if (DER_LeaveConstructed(&reader, &item) != 0) return;
                check(item);
                DER_CloseConstructed(&writer, &item);
            } else {
                if (DER_GetItem(&reader, &item, identifier) != 0) return;
                check(item);
                DER_PutItem(&writer, &item, identifier);
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<unsigned char> input(data, data + size);  // exact size: over-reads are caught
    PX_BIN in = {static_cast<int>(size), input.data()};
    // Clamped to the range the writer must accept, so a failing DER_InitWriter aborts, while a
    // reader refusing the input merely skips the walk.
    size_t room = size < DER_MIN_BUFFER ? DER_MIN_BUFFER : size > DER_MAX_BUFFER ? DER_MAX_BUFFER : size;
    std::vector<unsigned char> output(room);
    PX_BIN out = {static_cast<int>(room), output.data()};

    Walk w{input.data(), input.data() + size, {}, {}};
    int readerRc = DER_InitReader(&w.reader, &in);
    if (DER_InitWriter(&w.writer, &out) != 0) std::abort();
    if (readerRc == 0) w.level(0);
    DER_FreeReader(&w.reader);
    DER_FreeWriter(&w.writer);
    if (out.length < 0 || static_cast<size_t>(out.length) > room) std::abort();

    // The header rule alone, bounded by the input.
    if (size >= 2) {
        const unsigned char *contents = nullptr;
        uint32_t length = 0;
        int total = DER_ParseHeader(input.data(), static_cast<uint32_t>(size), &contents, &length, 0);
        // Contents and length are examined only when the total is positive.
        if (total > 0 && (static_cast<size_t>(total) > size || contents + length > input.data() + size)) std::abort();
    }
    return 0;
}
