// Key identifiers by certificate name, the key choice of signing, and the
// key identifier digest: no token involved.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "api/state.h"
#include "support/alloc_count.h"
#include "token/keygen.h"
#include "token/object_search.h"
#include "token/signing.h"

namespace {

using Id = std::array<unsigned char, HSM_KEY_ID_LENGTH>;

// Byte i is seed + i modulo 256, so MakeId(0x42) runs from 0x42 to 0x55. MakeId(0) starts with a
// zero byte but is not all zeros, a difference the key choice cases rely on.
Id MakeId(unsigned char seed) {
    Id id;
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<unsigned char>(seed + i);
    return id;
}

// Fills one position without touching the count, so a test can place an entry outside the counted
// range. The name must fit the field and gets its terminator from the memset. The key management
// identifier uses seed + 100, so a mix-up of the two halves shows: seed 60 gives identifiers
// starting at 60 and 160.
void SetEntry(int index, const std::string &name, unsigned char seed) {
    HSM_DN_ENTRY &e = g_dnTable.entries[index];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, name.data(), name.size());
    Id sign = MakeId(seed), km = MakeId(seed + 100);
    std::memcpy(e.signKeyId, sign.data(), sign.size());
    std::memcpy(e.kmKeyId, km.data(), km.size());
}

class KeyLookup : public ::testing::Test {
protected:
    void SetUp() override {
        // The table is a global shared by all tests in the program, so entries left by an earlier
        // one have to go first.
        std::memset(&g_dnTable, 0, sizeof g_dnTable);
        SetEntry(0, "cn=alpha,o=x,c=kr-01", 1);
        SetEntry(1, "cn=beta,o=x,c=kr-02", 30);
        SetEntry(2, "cn=alpha,o=x,c=kr-01", 60);  // same name again: this one wins
        g_dnTable.count = 3;
    }
};

// A single seed describes both outputs, because SetEntry derives the key management identifier
// from the signing one.
struct LookupCase {
    const char *name;
    int result;
    unsigned char signSeed;  // 0: outputs untouched
};

TEST_F(KeyLookup, FindsByExactNameAndLastOfDuplicates) {
    const LookupCase cases[] = {
        {"cn=alpha,o=x,c=kr-01", 0, 60},
        {"cn=beta,o=x,c=kr-02", 0, 30},
        {"CN=beta,o=x,c=kr-02", -1, 0},   // case matters
        {"cn=beta,o=x,c=kr-02 ", -1, 0},  // no trimming
        {"cn=beta", -1, 0},               // no prefix match
        {"", -1, 0},                      // every entry below count has a name
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Id sign, km;
        // Both outputs start with a filler, so a failed lookup that writes even one byte is
        // noticed.
        sign.fill(0xEE);
        km.fill(0xEE);
        EXPECT_EQ(HSM_FindSkidByDn(c.name, sign.data(), km.data()), c.result);
        Id untouched;
        untouched.fill(0xEE);
        EXPECT_EQ(sign, c.signSeed ? MakeId(c.signSeed) : untouched);
        EXPECT_EQ(km, c.signSeed ? MakeId(c.signSeed + 100) : untouched);
    }
}

// A result of 0 means only that a name matched and does not promise a usable identifier. Position
// 3 was zeroed by SetUp, and both outputs come back as zeros.
TEST_F(KeyLookup, EmptyNameMatchesAnUnusedPositionBelowCount) {
    g_dnTable.count = 4;  // position 3 holds nothing
    Id sign, km;
    sign.fill(0xEE);
    km.fill(0xEE);
    EXPECT_EQ(HSM_FindSkidByDn("", sign.data(), km.data()), 0);
    EXPECT_EQ(sign, Id{});
    EXPECT_EQ(km, Id{});
}

TEST_F(KeyLookup, PositionsAtOrAboveCountAreNotRead) {
    SetEntry(3, "cn=gamma-03", 90);
    Id sign, km;
    EXPECT_EQ(HSM_FindSkidByDn("cn=gamma-03", sign.data(), km.data()), -1);
    g_dnTable.count = 0;
    EXPECT_EQ(HSM_FindSkidByDn("cn=beta,o=x,c=kr-02", sign.data(), km.data()), -1);
    // A negative count must act like an empty table. If it were converted to an unsigned bound,
    // the search would run far past the end.
    g_dnTable.count = -5;
    EXPECT_EQ(HSM_FindSkidByDn("cn=beta,o=x,c=kr-02", sign.data(), km.data()), -1);
    // A count beyond the table is read as the whole table.
    g_dnTable.count = 1000;
    // The entry at position 3 becomes reachable because the oversized count is limited to the
    // table size, not rejected.
    EXPECT_EQ(HSM_FindSkidByDn("cn=gamma-03", sign.data(), km.data()), 0);
    EXPECT_EQ(HSM_FindSkidByDn(nullptr, sign.data(), km.data()), -1);
}

TEST_F(KeyLookup, NameFillingTheWholeFieldIsComparedWithinIt) {
    HSM_DN_ENTRY &e = g_dnTable.entries[1];
    // A plain string comparison would run on into the identifier that follows such a name, so the
    // lookup has to stop at the field size. The second lookup, one character longer, must fail
    // even though every byte in the field agrees.
    std::memset(e.name, 'a', sizeof e.name);  // no terminator inside the field
    Id sign, km;
    const std::string exact(sizeof e.name, 'a');
    EXPECT_EQ(HSM_FindSkidByDn(exact.c_str(), sign.data(), km.data()), 0);
    EXPECT_EQ(HSM_FindSkidByDn((exact + "a").c_str(), sign.data(), km.data()), -1);
}

// One row of the decision that signing makes before it looks for a key: by the handle from
// generation, by an identifier, or not at all.
struct ChoiceCase {
    const char *label;
    const char *dn;
    CK_OBJECT_HANDLE remembered;
    int lastIdSeed;  // g_lastKeyId is MakeId(seed); -1: twenty zero bytes
    HSM_KEY_CHOICE choice;
    int idSeed;  // expected identifier MakeId(seed); -1 for none
};

// The name decides which source counts. A null name takes the remembered handle and, if that is 0,
// the last generated identifier. An empty name goes straight to the last identifier, even with
// handle 7 present. Any other name is looked up in the table alone, and a miss does not fall back
// to the handle or the last identifier.
TEST_F(KeyLookup, KeyChoiceTable) {
    const ChoiceCase cases[] = {
        {"null name, remembered handle", nullptr, 7, 0x42, HSM_KEY_REMEMBERED, -1},
        {"null name, no handle", nullptr, 0, 0x42, HSM_KEY_BY_ID, 0x42},
        {"null name, no handle, no last id", nullptr, 0, -1, HSM_KEY_NO_LAST_ID, -1},
        // A digest that begins with a zero byte is an identifier like any other.
        {"null name, no handle, last id beginning 00", nullptr, 0, 0x00, HSM_KEY_BY_ID, 0x00},
        {"empty name ignores the handle", "", 7, 0x42, HSM_KEY_BY_ID, 0x42},
        {"empty name, no last id", "", 7, -1, HSM_KEY_NO_LAST_ID, -1},
        {"name in the table", "cn=beta,o=x,c=kr-02", 7, 0x42, HSM_KEY_BY_ID, 30},
        {"name not in the table", "cn=nobody-01", 7, 0x42, HSM_KEY_NOT_IN_TABLE, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Seed -1 gives twenty zero bytes, meaning no last identifier, while seed 0 gives 00 01 02
        // and so on. The two share their first byte, so the test for a missing identifier has to
        // look at all twenty.
        Id last = c.lastIdSeed < 0 ? Id{} : MakeId(static_cast<unsigned char>(c.lastIdSeed));
        std::memcpy(g_lastKeyId, last.data(), last.size());
        Id keyId{};
        EXPECT_EQ(HSM_ChooseKey(c.dn, c.remembered, keyId.data()), c.choice);
        // The identifier is compared only where the choice is to search by it. For the other
        // choices its content is left open.
        if (c.idSeed >= 0) EXPECT_EQ(keyId, MakeId(static_cast<unsigned char>(c.idSeed)));
    }
}

TEST(KeyIdDigest, IsSha1AndCopiedIntoTheRecord) {
    const long before = alloc_count::Outstanding();
    const unsigned char abc[] = {'a', 'b', 'c'};
    PX_BIN in = {3, const_cast<unsigned char *>(abc)};
    PX_BIN out = {0, nullptr};
    ASSERT_EQ(HSM_ComputeHash(HSM_HASH_KEYID, &in, &out), 0);
    // The well-known SHA-1 test value for "abc". It fixes the algorithm, which matters because
    // identifiers already stored on tokens were made with it.
    const std::vector<unsigned char> expected = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                                 0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    ASSERT_EQ(out.length, 20);
    EXPECT_EQ(alloc_count::Outstanding(), before + 1);  // the record's copy
    EXPECT_EQ(std::vector<unsigned char>(out.data, out.data + out.length), expected);
    EXPECT_NE(g_hCrypto, nullptr);
    const REZ_HANDLE first = g_hCrypto;
    // The caller owns the copy and has to release it before the record is used again, or its
    // pointer could be lost.
    PXAPI_BIN_Reset(&out);
    // The context is made once; an unknown algorithm is refused and leaves the record empty.
    EXPECT_NE(HSM_ComputeHash(0x12345, &in, &out), 0);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(g_hCrypto, first);
    // Back at the starting figure, so the refused call left no allocation behind.
    EXPECT_EQ(alloc_count::Outstanding(), before);
}

}  // namespace
