// Validity times read from their texts and shown as local time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cert/validity.h"
#include "support/portable.h"

// Each text goes through ASN_ParseTime and then ASN_FormatValidity, with one time passed as both
// start and end, and the result is compared with Seoul local time, nine hours ahead of UTC.
TEST(Validity, FieldsDirectly) {
    portable::UseSeoulTime();
    const struct {
        const char *text;
        bool generalized;
        const char *before;
    } cases[] = {
        {"2501010000Z", false, "2025-01-01 09:00:00"},  // no seconds
        {"250101000000+0900", false, "2025-01-01 00:00:00"}, {"20250101000000.5Z", true, "2025-01-01 09:00:00"},
        {"251301000000Z", false, "2026-01-01 09:00:00"},  // month 13 rolls over
        {"99991231235959Z", true, "10000-01-01 08:59:00"},   {"2501x1000000Z", false, ""},
    };
    for (const auto &c : cases) {
        ASN_TIME t;
        // Starting both as "x" makes a formatter that leaves them untouched after a failed parse
        // show up as a mismatch.
        char before[64] = "x", after[64] = "x";
        if (ASN_ParseTime(c.text, c.generalized, &t) == 0)
            ASN_FormatValidity(&t, &t, before, after);
        else
            ASN_FormatValidity(nullptr, nullptr, before, after);
        EXPECT_STREQ(before, c.before) << c.text;
    }
}

// The longest text fills its room exactly and writes nothing past it.
TEST(Validity, LongestTextFillsItsRoom) {
    portable::UseSeoulTime();
    ASN_TIME t;
    ASSERT_EQ(ASN_ParseTime("99991231235959Z", true, &t), 0);
    char before[ASN_VALIDITY_TEXT_SIZE + 8], after[ASN_VALIDITY_TEXT_SIZE + 8];
    std::memset(before, 'x', sizeof before);
    std::memset(after, 'x', sizeof after);
    ASN_FormatValidity(&t, &t, before, after);
    // The seconds parsed as 59 are dropped: the start is shown at :00 and the end at :59 of its
    // minute.
    EXPECT_STREQ(before, "10000-01-01 08:59:00");
    EXPECT_STREQ(after, "10000-01-01 08:59:59");
    // Twenty characters, five of them the year, plus the terminator: 21.
    EXPECT_EQ(std::strlen(before) + 1, size_t{ASN_VALIDITY_TEXT_SIZE});
    for (size_t i = ASN_VALIDITY_TEXT_SIZE; i < sizeof before; ++i) {
        EXPECT_EQ(before[i], 'x') << i;
        EXPECT_EQ(after[i], 'x') << i;
    }
}
