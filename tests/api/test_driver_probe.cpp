// The driver probe, Check and Init over fake drivers in a directory of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/driver_select.h"
#include "api/session.h"
#include "api/state.h"
#include "dialog/dialog.h"
#include "fake_drivers.h"
#include "platform/system_dir.h"
#include "reviv.h"
#include "support/dialog_script.h"
#include "support/seams.h"

namespace {

// The known drivers' file names on this system.
const std::string kSafeNetFile = PLT_DRIVER_FILES[0];
const std::string kETokenFile = PLT_DRIVER_FILES[1];

using Rows = std::vector<std::vector<std::string>>;

const char kSafeNet[] = "SafeNet iKey 2032:6.1.6.0011";
const char kEToken[] = "eToken PRO 32K:4.55.32.0";

class DriverProbe : public ::testing::Test {
protected:
    void SetUp() override {
        PLT_SetSystemDirectory(drivers_.dir().c_str());
#ifndef _WIN32
        // No registered modules: only the known drivers are probed (Windows has no registry of them).
        PLT_SetModuleRegistryDir(drivers_.dir().c_str());
#endif
        DlgScript_Begin();
    }
    void TearDown() override {
        DlgScript_End();
        HSM_UnloadDriver();
#ifndef _WIN32
        PLT_SetModuleRegistryDir(nullptr);
#endif
        PLT_SetSystemDirectory(nullptr);
    }
    FakeDriverDir drivers_;
};

struct ProbeCase {
    const char *name;
    FakeDriver safeNet, eToken;  // dkck201, eTPKCS11
    bool safeNetListed, eTokenListed;
};

void PrintTo(const ProbeCase &c, std::ostream *os) { *os << c.name; }

class ProbeTable : public DriverProbe, public ::testing::WithParamInterface<ProbeCase> {};

// Only drivers whose file loads and opens a session are listed, in table order,
// and the probe leaves no driver loaded and no module initialised.
TEST_P(ProbeTable, ListsOnlyUsableDriversInTableOrder) {
    const ProbeCase &c = GetParam();
    const std::string safeNet = drivers_.Add(kSafeNetFile, c.safeNet);
    const std::string eToken = drivers_.Add(kETokenFile, c.eToken);
    Rows expected;
    if (c.safeNetListed) expected.push_back({kSafeNet, safeNet});
    if (c.eTokenListed) expected.push_back({kEToken, eToken});

    DlgScript_Command(DLG_IDCANCEL);
    char path[256] = {};
    EXPECT_EQ(PXAPI_HSM_Check(path, nullptr), -1);

    EXPECT_EQ(DlgScript_Log().rows, expected);
    ASSERT_EQ(g_driverCount, static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_STREQ(g_driverTable[i].description, expected[i][0].c_str());
        EXPECT_STREQ(g_driverTable[i].path, expected[i][1].c_str());
        EXPECT_EQ(g_driverTable[i].installed, 1);
    }
    for (size_t i = expected.size(); i < std::size(g_driverTable); ++i) EXPECT_EQ(g_driverTable[i].installed, 0);
    EXPECT_EQ(g_hModule, nullptr);
    EXPECT_EQ(g_hSession, 0u);
    EXPECT_EQ(p_CKFunctionList, nullptr);
    // The module may stay mapped after the unload (C++ modules often do); it must be finalised.
    if (c.safeNet == FakeDriver::Usable) EXPECT_TRUE(drivers_.Idle(safeNet));
    if (c.eToken == FakeDriver::Usable) EXPECT_TRUE(drivers_.Idle(eToken));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ProbeTable,
    ::testing::Values(ProbeCase{"BothUsable", FakeDriver::Usable, FakeDriver::Usable, true, true},
                      ProbeCase{"FirstNotLoadable", FakeDriver::NotLoadable, FakeDriver::Usable, false, true},
                      ProbeCase{"SecondWithoutToken", FakeDriver::Usable, FakeDriver::NoToken, true, false},
                      ProbeCase{"FirstMissing", FakeDriver::Missing, FakeDriver::Usable, false, true},
                      ProbeCase{"UninitialisedAndNotLoadable", FakeDriver::Uninitialised, FakeDriver::NotLoadable,
                                false, false},
                      ProbeCase{"FirstWithoutEntryPoint", FakeDriver::NoEntryPoint, FakeDriver::Usable, false, true},
                      ProbeCase{"NoneThere", FakeDriver::Missing, FakeDriver::Missing, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

#ifdef OTHER_ARCH_LIBRARY_PATH
// A 32-bit driver in the 64-bit system directory is passed over with a trace
// line; the probe goes on to the next file.
TEST_F(DriverProbe, DriverForTheOtherProcessorIsSkippedWithATrace) {
    const std::string safeNet = drivers_.Add(kSafeNetFile, FakeDriver::OtherArchitecture);
    const std::string eToken = drivers_.Add(kETokenFile, FakeDriver::Usable);
    testing::internal::CaptureStderr();
    EXPECT_EQ(HSM_ProbeDrivers(), 1);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find(safeNet + ": a DLL for another processor\n"), std::string::npos) << trace;
    EXPECT_STREQ(g_driverTable[0].path, eToken.c_str());
    EXPECT_EQ(g_hModule, nullptr);
}
#endif

// A token that refused the session leaves its module finalised.
TEST_F(DriverProbe, DriverWithoutTokenIsLeftFinalised) {
    drivers_.Add(kSafeNetFile, FakeDriver::NoToken);
    void *h = drivers_.Hold(drivers_.path(kSafeNetFile));
    EXPECT_EQ(HSM_ProbeDrivers(), 0);
    EXPECT_EQ(FakeDriverDir::Fn<decltype(&fake_is_initialized)>(h, "fake_is_initialized")(), 0);
    EXPECT_EQ(FakeDriverDir::Fn<decltype(&fake_session_count)>(h, "fake_session_count")(), 0u);
}

TEST_F(DriverProbe, CheckAndInitTakeTheChosenRow) {
    drivers_.Add(kSafeNetFile, FakeDriver::Usable);
    const std::string eToken = drivers_.Add(kETokenFile, FakeDriver::Usable);
    for (bool init : {false, true}) {
        SCOPED_TRACE(init ? "Init" : "Check");
        DlgScript_Begin();
        DlgScript_Mark(DLG_SELECT_LIST, 1);
        DlgScript_Notify(DLG_SELECT_LIST, DLG_NM_CLICK);
        DlgScript_Command(DLG_IDOK);
        char path[256] = {};
        testing::internal::CaptureStdout();
        EXPECT_EQ(init ? PXAPI_HSM_Init() : PXAPI_HSM_Check(path, nullptr), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "SelectHSM : " + eToken + "\n");
        EXPECT_TRUE(DlgScript_Log().boxes.empty());
        EXPECT_EQ(g_bioSelected, 0);
        if (init) {
            // Loaded, and no session opened.
            ASSERT_NE(g_hModule, nullptr);
            EXPECT_EQ(g_hModule, FakeDriverDir::LoadedHandle(eToken));
            EXPECT_EQ(g_hSession, 0u);
        } else {
            EXPECT_EQ(path, eToken);
            EXPECT_EQ(g_hModule, nullptr);
        }
    }
}

TEST_F(DriverProbe, InitWithADriverLoadedReturnsAtOnce) {
    drivers_.Add(kETokenFile, FakeDriver::Usable);
    ASSERT_EQ(PXAPI_HSM_LoadHSM(drivers_.Add("other.so", FakeDriver::Usable).c_str()), 0);
    PLT_MODULE loaded = g_hModule;
    DlgScript_Command(DLG_IDOK);
    EXPECT_EQ(PXAPI_HSM_Init(), 0);
    EXPECT_TRUE(DlgScript_Log().dialogs.empty());
    EXPECT_EQ(g_hModule, loaded);
    EXPECT_EQ(g_driverCount, 0);
}

// A driver loaded before Check does not stand in for the known files: it is
// ended and unloaded first, and only files that exist are listed.
TEST_F(DriverProbe, CheckEndsTheLoadedDriverAndProbesTheKnownFilesAlone) {
    const std::string eToken = drivers_.Add(kETokenFile, FakeDriver::Usable);
    for (bool session : {false, true}) {
        SCOPED_TRACE(session ? "session open" : "driver loaded");
        DlgScript_Begin();
        const std::string other = drivers_.Add(session ? "with-session.so" : "loaded.so", FakeDriver::Usable);
        void *h = drivers_.Hold(other);
        ASSERT_EQ(PXAPI_HSM_LoadHSM(other.c_str()), 0);
        if (session) {
            ASSERT_EQ(PXAPI_HSM_Open(), 0);
            ASSERT_EQ(FakeDriverDir::Fn<decltype(&fake_session_count)>(h, "fake_session_count")(), 1u);
        }
        DlgScript_Command(DLG_IDCANCEL);
        char path[256] = {};
        EXPECT_EQ(PXAPI_HSM_Check(path, nullptr), -1);

        EXPECT_EQ(DlgScript_Log().rows, (Rows{{kEToken, eToken}}));
        EXPECT_EQ(g_hSession, 0u);
        EXPECT_EQ(g_hModule, nullptr);
        EXPECT_EQ(FakeDriverDir::Fn<decltype(&fake_session_count)>(h, "fake_session_count")(), 0u);
        EXPECT_EQ(FakeDriverDir::Fn<decltype(&fake_is_initialized)>(h, "fake_is_initialized")(), 0);
        EXPECT_EQ(PXAPI_HSM_Open(), -1);  // nothing left to call into
    }
}

}  // namespace
