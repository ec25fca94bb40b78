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

// What trying the known files leaves behind: the trace, the calls each module
// saw, the generated pair that Open forgets and the open result.
struct ProbeEffects {
    std::string trace;
    std::vector<std::vector<std::string>> calls;  // per driver file that is a fake module
    CK_OBJECT_HANDLE genPri, genPub;
    int openResult;
    bool operator==(const ProbeEffects &) const = default;
};

void PrintTo(const ProbeEffects &e, std::ostream *os) {
    *os << "trace:\n" << e.trace << "pair " << e.genPri << "/" << e.genPub << ", open result " << e.openResult;
    for (const auto &calls : e.calls) {
        *os << "\ncalls:";
        for (const auto &c : calls) *os << " " << c;
    }
}

class ProbeEffectsTable : public DriverProbe, public ::testing::WithParamInterface<FakeDriver> {
protected:
    // Runs try (no driver loaded before it) from a known state and records what it left.
    template <typename Try>
    ProbeEffects Record(const std::vector<void *> &modules, Try &&attempt) {
        for (void *h : modules) FakeDriverDir::Fn<decltype(&fake_log_clear)>(h, "fake_log_clear")();
        g_hGenPriKey = 11;
        g_hGenPubKey = 12;
        g_openResult = 99;
        testing::internal::CaptureStderr();
        attempt();
        ProbeEffects e{testing::internal::GetCapturedStderr(), {}, g_hGenPriKey, g_hGenPubKey, g_openResult};
        for (void *h : modules) {
            std::vector<std::string> calls;
            const size_t n = FakeDriverDir::Fn<decltype(&fake_log_size)>(h, "fake_log_size")();
            for (size_t i = 0; i < n; ++i) {
                fake_call_record rec{};
                FakeDriverDir::Fn<decltype(&fake_log_entry)>(h, "fake_log_entry")(i, &rec);
                calls.push_back(rec.function);
            }
            e.calls.push_back(calls);
        }
        return e;
    }
};

// The probe does to each known file what LoadHSM, Open, Close and UnloadHSM
// do when a caller calls them in that order: the same trace lines, the same
// module calls, the generated pair forgotten and the open result set.
TEST_P(ProbeEffectsTable, AreThoseOfTheExportsCalledInTurn) {
    const FakeDriver kind = GetParam();
    const std::string first = drivers_.Add(kSafeNetFile, kind);
    const std::string second = drivers_.Add(kETokenFile, FakeDriver::Usable);
    std::vector<void *> modules;
    if (kind == FakeDriver::Usable || kind == FakeDriver::NoToken || kind == FakeDriver::Uninitialised)
        modules.push_back(drivers_.Hold(first));
    modules.push_back(drivers_.Hold(second));

    const ProbeEffects probed = Record(modules, [] { HSM_ProbeDrivers(); });
    const ProbeEffects called = Record(modules, [&] {
        for (const std::string &path : {first, second}) {
            if (PXAPI_HSM_LoadHSM(path.c_str()) == 0 && PXAPI_HSM_Open() == 0) PXAPI_HSM_Close();
            PXAPI_HSM_UnloadHSM();
        }
    });
    EXPECT_EQ(probed, called);
    // The second file is usable: its session was opened and closed.
    EXPECT_EQ(probed.genPri, 0u);
    EXPECT_EQ(probed.openResult, 0);
    EXPECT_NE(probed.trace.find("Path : " + first + "\n"), std::string::npos) << probed.trace;
}

std::string DriverName(const ::testing::TestParamInfo<FakeDriver> &info) {
    static const char *const names[] = {"Missing", "Usable", "NoToken", "Uninitialised", "NotLoadable", "NoEntryPoint"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Drivers, ProbeEffectsTable,
                         ::testing::Values(FakeDriver::Usable, FakeDriver::NoToken, FakeDriver::Uninitialised,
                                           FakeDriver::NotLoadable, FakeDriver::NoEntryPoint, FakeDriver::Missing),
                         DriverName);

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
