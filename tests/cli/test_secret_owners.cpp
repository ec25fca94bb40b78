// The owners of secret bytes: a container grown, shrunk or dropped, a secret
// block moved or cleared, and a block of the library given back leave no copy
// of the secret in a released block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "cli/core/owned_bin.h"
#include "npki/npki_secret.h"
#include "reviv.h"
#include "rudoz.h"
#include "support/freed_block_watch.h"

// Each test hands a lambda to MarkerLeftBehind, which brackets it with the process-wide block
// watch and reports whether the marker turned up in released memory. The lambdas plant the marker
// in an NpkiSecretBytes, NpkiSecret or OwnedBin and let it go out of scope. The compile-time
// checks cover what running cannot: owners that can be copied would allow a second, untracked
// holder of the same bytes.
static_assert(!std::is_copy_constructible_v<OwnedBin> && !std::is_copy_assignable_v<OwnedBin>);
static_assert(std::is_nothrow_move_constructible_v<OwnedBin> && std::is_nothrow_move_assignable_v<OwnedBin>);
static_assert(!std::is_copy_constructible_v<NpkiSecret> && !std::is_copy_assignable_v<NpkiSecret>);
static_assert(std::is_nothrow_move_constructible_v<NpkiSecret>);

namespace {

constexpr char kMarker[] = "secret-marker-0123456789abcdef";
// The terminating zero is left out: the array has 31 bytes, the marker 30.
constexpr size_t kMarkerLength = sizeof kMarker - 1;
const auto *const kBytes = reinterpret_cast<const unsigned char *>(kMarker);

// Runs work while watching the released blocks for the marker.
bool MarkerLeftBehind(const std::function<void()> &work) {
    freed_block_watch::Start(kMarker, kMarkerLength);
    // The owners are locals of work, so their destructors run before it returns and their releases
    // fall between Start and Stop.
    work();
    freed_block_watch::Stop();
    return freed_block_watch::MarkerFreed();
}

TEST(SecretOwners, NoWorkLeavesTheSecretInAReleasedBlock) {
    struct Case {
        const char *name;
        std::function<void()> work;
    };
    const Case cases[] = {
        {"a container of secrets grown past its room",
         [] {
             NpkiSecretBytes bytes(kBytes, kBytes + kMarkerLength);
             // 4096 more bytes cannot fit the room made for 30, so the vector must reallocate and
             // release the block that held the marker.
             for (int i = 0; i < 4096; ++i) bytes.push_back(0);
         }},
        {"a container of secrets dropped", [] { NpkiSecretBytes bytes(kBytes, kBytes + kMarkerLength); }},
        {"a secret block moved, then both dropped",
         [] {
             NpkiSecret a(kBytes, kMarkerLength);
             NpkiSecret b = std::move(a);
             NpkiSecret c;
             c = std::move(b);
         }},
        {"a secret block refilled",
         [] {
             NpkiSecret a(kBytes, kMarkerLength);
             a.Allocate(8);
             // Only 4 bytes go back in, so a whole 30-byte marker found later can only stem from
             // the first fill.
             a.Assign(kBytes, 4);
         }},
        {"a secret block shrunk, then dropped",
         [] {
             NpkiSecret a(kBytes, kMarkerLength);
             a.Shrink(3);
             EXPECT_EQ(a.size(), 3u);
             EXPECT_EQ(std::memcmp(a.data(), kMarker, 3), 0);
         }},
        {"a block of the library moved and given back",
         [] {
             OwnedBin a;
             a.bin.data = static_cast<unsigned char *>(PX_calloc(1, kMarkerLength));
             // A failed ASSERT returns from the lambda alone, so Stop still runs.
             ASSERT_NE(a.bin.data, nullptr);
             std::memcpy(a.bin.data, kMarker, kMarkerLength);
             a.bin.length = static_cast<int>(kMarkerLength);
             OwnedBin b = std::move(a);
             // The source must let go of the pointer, or both destructors would release the same
             // block.
             EXPECT_EQ(a.bin.data, nullptr);
             EXPECT_EQ(b.bin.length, static_cast<int>(kMarkerLength));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(MarkerLeftBehind(c.work));
    }
}

// A block the call hands out whole is cleared whole, past its length too.
TEST(SecretOwners, TheWholeRoomOfALibraryBlockIsCleared) {
    EXPECT_FALSE(MarkerLeftBehind([] {
        OwnedBin block(HSM_DATA_BLOCK);
        block.bin.data = static_cast<unsigned char *>(PX_calloc(1, HSM_DATA_BLOCK));
        ASSERT_NE(block.bin.data, nullptr);
        // The marker lies at offsets 100 to 129 while length says 20: clearing only the stated
        // length would leave it behind.
        std::memcpy(block.bin.data + 100, kMarker, kMarkerLength);
        block.bin.length = 20;
    }));
}

}  // namespace
