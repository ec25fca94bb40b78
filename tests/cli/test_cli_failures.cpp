// What the tool says when the token goes away or loses its login: plain words
// before the code, and no error of the Logout that only follows from it. The
// fake module of the tool's process takes its faults from FAKEP11_FAULTS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "run_tool.h"

namespace {

TEST(ToolFailures, PlainWordsAndNoFollowOnError) {
    const std::string module = FAKEP11_MODULE_PATH;
    const std::string removed =
        "reviv: the token was removed or its reader restarted; insert it and run the command again\n";
    const std::string loginLost =
        "reviv: the token's login was reset, perhaps by another program; run the command again\n";
    struct Case {
        const char *faults;
        std::string err;
        std::vector<std::string> command = {"list"};
    };
    const Case cases[] = {
        // The cause first, then the export's line.
        {"C_FindObjectsInit:1:0x32", removed + "reviv: PXAPI_HSM_GetDnList: 50 (0x32) CKR_DEVICE_REMOVED\n"},
        // A reader daemon that restarted, as OpenSC shows it: the session still
        // answers from memory, the slot and the token's own calls do not.
        {"C_GetSlotInfo:1:0x5,C_Logout:1:0x5", removed + "reviv: PXAPI_HSM_GetDnList: 5 (0x5) CKR_GENERAL_ERROR\n"},
        {"C_GenerateKeyPair:1:0x5,C_GetSlotInfo:1:0x5,C_Logout:1:0x5",
         removed + "reviv: PXAPI_HSM_GenKeyPair: 5 (0x5) CKR_GENERAL_ERROR\n",
         {"genkey", "--bits", "1024"}},
        {"C_FindObjectsInit:1:0xB3,C_Logout:1:0xB3",
         removed + "reviv: PXAPI_HSM_GetDnList: 179 (0xb3) CKR_SESSION_HANDLE_INVALID\n"},
        // Login turns every failure into -1: the words tell why.
        {"C_Login:1:0x30", removed + "reviv: PXAPI_HSM_Login: -1 (0xffffffff) HSM_FAIL: refused by the library\n"},
        {"C_FindObjectsInit:1:0x101,C_Logout:1:0x101",
         loginLost + "reviv: PXAPI_HSM_GetDnList: 257 (0x101) CKR_USER_NOT_LOGGED_IN\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.faults);
        setenv("FAKEP11_FAULTS", c.faults, 1);
        std::vector<std::string> args = c.command;
        args.insert(args.end(), {"--module", module, "--pin-stdin"});
        const auto r = RunTool(args, "1234\n");
        unsetenv("FAKEP11_FAULTS");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("PXAPI_HSM_Logout"), std::string::npos) << r.err;
    }
}

// A command whose own work succeeded but whose Logout failed (the card pulled
// at its end) fails: the output stays, the Logout's error is shown, the exit
// status is 1. Without the fault the same command succeeds. A command that
// failed on its own says nothing of the Logout after it.
TEST(ToolFailures, AFailedLogoutFailsTheCommand) {
    const std::string module = FAKEP11_MODULE_PATH;
    const std::vector<std::string> genkey = {"genkey", "--bits", "1024"}, list = {"list"};
    struct Case {
        const char *faults;  // null: none
        std::vector<std::string> command;
        int status;
        const char *err;  // null: no error line of an export
        const char *out;  // the start of the output; null: not looked at
    };
    const Case cases[] = {
        {nullptr, genkey, 0, nullptr, "keyid "},
        {"C_Logout:1:0x32", genkey, 1, "reviv: PXAPI_HSM_Logout: 50 (0x32) CKR_DEVICE_REMOVED\n", "keyid "},
        {"C_Logout:1:0x5", genkey, 1, "reviv: PXAPI_HSM_Logout: 5 (0x5) CKR_GENERAL_ERROR\n", "keyid "},
        {"C_CloseSession:1:0x30", genkey, 1, "reviv: PXAPI_HSM_Logout: 48 (0x30) CKR_DEVICE_ERROR\n", "keyid "},
        {nullptr, list, 0, nullptr, nullptr},
        {"C_Logout:1:0x32", list, 1, "reviv: PXAPI_HSM_Logout: 50 (0x32) CKR_DEVICE_REMOVED\n", nullptr},
        // The key pair refused: its own error, none of the Logout.
        {"C_GenerateKeyPair:1:0x5,C_Logout:1:0x32", genkey, 1, "reviv: PXAPI_HSM_GenKeyPair: 5 (0x5)", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.faults ? c.faults : "no fault") + " " + c.command[0]);
        if (c.faults) setenv("FAKEP11_FAULTS", c.faults, 1);
        std::vector<std::string> args = c.command;
        args.insert(args.end(), {"--module", module, "--pin-stdin"});
        const auto r = RunTool(args, "1234\n");
        unsetenv("FAKEP11_FAULTS");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.out) EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;  // the work was done and shown
        if (c.err)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("PXAPI_HSM_"), std::string::npos) << r.err;
        if (c.status != 0 && std::string(c.err).find("Logout") == std::string::npos)
            EXPECT_EQ(r.err.find("PXAPI_HSM_Logout"), std::string::npos) << r.err;
    }
}

}  // namespace
