// The results of the record services, case by case: PXAPI_BIN_Set refuses
// what it cannot copy and leaves the record empty; PXAPI_BIN_Reset always
// answers 0, for a null record too, since there is nothing to release.
#include <gtest/gtest.h>

#include <cstring>

#include "rudoz.h"

namespace {

const unsigned char kData[3] = {0x30, 0x01, 0x05};

struct SetCase {
    const char *what;
    bool record;
    const void *data;
    int length, result, kept;  // kept: the length the record holds afterwards
};

const SetCase kSetCases[] = {
    {"no record", false, kData, 3, -1, 0},          {"no data with a length", true, nullptr, 3, -1, 0},
    {"no data, no length", true, nullptr, 0, 0, 0}, {"a length of 0", true, kData, 0, 0, 0},
    {"a negative length", true, kData, -1, 0, 0},   {"three bytes", true, kData, 3, 0, 3},
};

TEST(BinRecord, SetCopiesOrLeavesTheRecordEmpty) {
    for (const SetCase &c : kSetCases) {
        PX_BIN bin{0, nullptr};
        EXPECT_EQ(PXAPI_BIN_Set(c.record ? &bin : nullptr, c.data, c.length), c.result) << c.what;
        ASSERT_EQ(bin.length, c.kept) << c.what;
        EXPECT_EQ(bin.data == nullptr, c.kept == 0) << c.what;
        if (c.kept > 0) {
            EXPECT_NE(bin.data, kData) << c.what;
            EXPECT_EQ(std::memcmp(bin.data, kData, sizeof kData), 0) << c.what;
        }
        EXPECT_EQ(PXAPI_BIN_Reset(&bin), 0) << c.what;
        EXPECT_EQ(bin.data, nullptr) << c.what;
        EXPECT_EQ(bin.length, 0) << c.what;
    }
}

TEST(BinRecord, ResetAnswersZeroForEveryRecord) {
    EXPECT_EQ(PXAPI_BIN_Reset(nullptr), 0);
    PX_BIN empty{0, nullptr};
    EXPECT_EQ(PXAPI_BIN_Reset(&empty), 0);
    EXPECT_EQ(PXAPI_BIN_Reset(&empty), 0);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.length, 0);
}

}  // namespace
