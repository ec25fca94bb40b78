// The shared library exports exactly the 21 PXAPI_HSM_* functions.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

TEST(Exports, SharedLibraryExportsExactlyTheApi) {
    // -D reads the dynamic symbol table, which is what a program linking to the library sees, and
    // --defined-only drops the symbols it imports.
    std::string cmd = std::string("nm -D --defined-only ") + REVIV_TEST_BINARY_DIR + "/libreviv.so";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    std::array<char, 512> line{};
    while (fgets(line.data(), line.size(), p)) {
        // Each field width is one less than its buffer, leaving room for the terminator. Lines
        // without three fields are skipped. The type letter is read but not compared, so an
        // exported variable counts as much as a function.
        char addr[64], type[8], name[400];
        if (sscanf(line.data(), "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
    }
    // pclose hands back the exit status of nm, so a missing library or tool fails here instead of
    // showing up as an empty set of names.
    ASSERT_EQ(pclose(p), 0);
    const std::set<std::string> expected = {"PXAPI_HSM_Init",
                                            "PXAPI_HSM_Check",
                                            "PXAPI_HSM_IsSelectedBioHSM",
                                            "PXAPI_HSM_InitBioHSM",
                                            "PXAPI_HSM_LoadHSM",
                                            "PXAPI_HSM_UnloadHSM",
                                            "PXAPI_HSM_Open",
                                            "PXAPI_HSM_Close",
                                            "PXAPI_HSM_Login",
                                            "PXAPI_HSM_Logout",
                                            "PXAPI_HSM_GetSpaceInfo",
                                            "PXAPI_HSM_GetDnList",
                                            "PXAPI_HSM_GenKeyPair",
                                            "PXAPI_HSM_SetKeyUse",
                                            "PXAPI_HSM_ComputeSign",
                                            "PXAPI_HSM_VerifySign",
                                            "PXAPI_HSM_PutInfo",
                                            "PXAPI_HSM_PutInfoFromSKID",
                                            "PXAPI_HSM_DeleteHSMInfo",
                                            "PXAPI_HSM_DeleteHSMInfoFromSKID",
                                            "PXAPI_HSM_GetData"};
    // Equality catches both directions: a function that is no longer exported and a helper that
    // leaks out. A deliberate change to the exports needs the list above changed with it.
    EXPECT_EQ(names, expected);
}
