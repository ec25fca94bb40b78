// --pin-stdin: the PIN line is taken from standard input and leaves no copy
// behind in the process, while what follows it stays for the data reads; and
// the token session's listing of the slots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/core/cli_session.h"
#include "fake_token.h"
#include "support/dialog_script.h"

namespace {

constexpr char kPin[] = "Zq8PinMarker-stdin";

// Makes input the whole of standard input.
void StdinFrom(const std::string &input) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    close(fds[1]);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
}

TEST(PinStdin, ThePinLineLeavesNoCopyInTheInputBuffer) {
    StdinFrom(std::string(kPin) + "\ndata after the PIN\n");

    const CommandSpec spec{"list", "", "", {}, {}, 0, 0, true};
    Args args;
    args.values["--module"] = FAKEP11_MODULE_PATH;
    args.flags.insert("--pin-stdin");
    {
        TokenSession session;
        session.Start(spec, args, false);  // the PIN is read whether or not the token takes it
        const char *base = stdin->_IO_buf_base, *end = stdin->_IO_buf_end;
        if (base != nullptr)
            EXPECT_EQ(memmem(base, size_t(end - base), kPin, sizeof kPin - 1), nullptr)
                << "the PIN stays in stdin's buffer";
    }
    std::string rest;
    ASSERT_TRUE(std::getline(std::cin, rest));
    EXPECT_EQ(rest, "data after the PIN");
}

// A token with a PIN pad: the tool reads no PIN at all, and says where to
// authenticate; a PIN offered on standard input is refused unread.
TEST(PinStdin, ATokenThatTakesItsPinIsAskedForNone) {
    struct Case {
        bool pinStdin;
        int status;
        const char *err;
    } cases[] = {
        {false, 0, "reviv list: the token takes its PIN itself: authenticate on the token\n"},
        {true, 2, "reviv list: the token takes its PIN itself: run without --pin-stdin (see --help)\n"},
    };
    FakeToken fake;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pinStdin ? "--pin-stdin" : "no --pin-stdin");
        fake.reset();
        fake.clear_slots();
        auto slot = fake.slot_config(1);
        slot.protected_auth_path = 1;
        fake.add_slot(slot);
        StdinFrom("1234\ndata\n");
        DlgScript_Begin();
        const CommandSpec spec{"list", "", "", {}, {}, 0, 0, true};
        Args args;
        args.values["--module"] = FAKEP11_MODULE_PATH;
        if (c.pinStdin) args.flags.insert("--pin-stdin");
        {
            TokenSession session;
            testing::internal::CaptureStderr();
            EXPECT_EQ(session.Start(spec, args, false), c.status);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
            EXPECT_TRUE(DlgScript_Log().dialogs.empty());
            const auto logins = fake.calls_of("C_Login");
            if (c.status == 0) {
                ASSERT_EQ(logins.size(), 1u);
                EXPECT_TRUE(logins[0].data_null);
                EXPECT_EQ(DlgScript_Log().notices.size(), 1u);
            } else {
                EXPECT_TRUE(logins.empty());
                EXPECT_EQ(fake.session_count(), 0u);
            }
        }
        DlgScript_End();
        // Standard input is as it was.
        char rest[16] = {};
        EXPECT_EQ(read(STDIN_FILENO, rest, sizeof rest - 1), 10);
        EXPECT_STREQ(rest, "1234\ndata\n");
    }
}

}  // namespace

// The slots are counted, then listed: when more come between the two (here
// the first count sees one of the two), the tool asks again and gets them all;
// a module whose slots never stop changing is given up on with a line.
TEST(SlotListing, SlotsThatComeBetweenTheCountAndTheListAreAskedAgain) {
    FakeToken fake;
    fake.reset();
    fake.clear_slots();
    fake.add_slot(fake.slot_config(1));
    fake.add_slot(fake.slot_config(2));
    ASSERT_EQ(PXAPI_HSM_LoadHSM(FAKEP11_MODULE_PATH), 0);
    for (const bool settles : {true, false}) {
        SCOPED_TRACE(settles ? "settles" : "keeps changing");
        // Each listing asks C_GetSlotList four times: all slots, then those with a token.
        for (unsigned long listing = 0; listing < (settles ? 1u : 3u); ++listing) {
            fake.arm_lie("C_GetSlotList", 8 * listing + 1, FAKE_LIE_LENGTH, 1);
            fake.arm_lie("C_GetSlotList", 8 * listing + 2, FAKE_LIE_LENGTH, 1);
        }
        fake.clear_log();
        std::vector<REVIV_SLOT_INFO> slots;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ListSlots(slots), settles);
        const std::string err = testing::internal::GetCapturedStderr();
        if (settles) {
            ASSERT_EQ(slots.size(), 2u);
            EXPECT_EQ(slots[0].slotId, 1u);
            EXPECT_EQ(slots[1].slotId, 2u);
            // The count and a list too short, then both again: four C_GetSlotList each.
            EXPECT_EQ(fake.calls_of("C_GetSlotList").size(), 16u);
            EXPECT_EQ(err.find("reviv:"), std::string::npos) << err;
        } else {
            EXPECT_TRUE(slots.empty());
            EXPECT_EQ(fake.calls_of("C_GetSlotList").size(), 24u);
            EXPECT_NE(err.find("reviv: the module's slots keep changing\n"), std::string::npos) << err;
        }
    }
    PXAPI_HSM_UnloadHSM();
}
