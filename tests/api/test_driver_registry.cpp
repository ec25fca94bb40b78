// Drivers from p11-kit's registry: after the known drivers the probe lists
// every registered module that works, described by its C_GetInfo, once; the
// selection of one is its path, which Init loads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/p11-kit.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api/driver_select.h"
#include "api/session.h"
#include "api/state.h"
#include "dialog/desktop_child.h"
#include "fake_drivers.h"
#include "platform/module_registry.h"
#include "platform/system_dir.h"
#include "reviv.h"
#include "support/dialog_script.h"
#include "support/seams.h"
#include "support/softhsm_fixture.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr char kSoftHsmLink[] = "/usr/lib/softhsm/libsofthsm2.so";
constexpr char kSoftHsmFile[] = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";
constexpr char kSoftHsmRow[] = "SoftHSM Implementation of PKCS11:2.6";
constexpr char kFakeRow[] = "REVIV tests fake PKCS#11 module:1.0";

std::string P11KitLibrary() {
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&p11_kit_modules_load), &info);
    return info.dli_fname ? info.dli_fname : "";
}

void WriteModule(const std::string &dir, const std::string &name, const std::string &module) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name + ".module") << "# test module\nmodule: " << module << "\ncritical: no\n";
}

// Known drivers and registry both in directories of the test's own.
class DriverRegistry : public softhsm::SoftHsmTest {
protected:
    void SetUp() override {
        softhsm::SoftHsmTest::SetUp();
        registry_ = drivers_.path("registry");
        std::filesystem::create_directories(registry_);
        PLT_SetSystemDirectory(drivers_.dir().c_str());
        PLT_SetModuleRegistryDir(registry_.c_str());
        DlgScript_Begin();
    }
    void TearDown() override {
        DlgScript_End();
        HSM_UnloadDriver();
        PLT_SetModuleRegistryDir(nullptr);
        PLT_SetSystemDirectory(nullptr);
        softhsm::SoftHsmTest::TearDown();
    }
    FakeDriverDir drivers_;
    std::string registry_;
};

// Only the module that loads and has a token is listed, once, though the
// registry names its file twice; a file that is no library, a missing file,
// p11-kit's proxy and a module without a token are not.
TEST_F(DriverRegistry, ListsExactlyTheWorkingModuleAndInitLoadsIt) {
    WriteModule(registry_, "a-softhsm", kSoftHsmLink);
    WriteModule(registry_, "b-broken", drivers_.Add("broken.so", FakeDriver::NotLoadable));
    WriteModule(registry_, "c-missing", drivers_.path("missing.so"));
    WriteModule(registry_, "d-proxy", P11KitLibrary());
    WriteModule(registry_, "e-softhsm-again", kSoftHsmFile);
    WriteModule(registry_, "f-no-token", drivers_.Add("notoken.so", FakeDriver::NoToken));

    DlgScript_Command(DLG_IDOK);
    ASSERT_EQ(PXAPI_HSM_Init(), 0);
    EXPECT_EQ(DlgScript_Log().rows, (Rows{{kSoftHsmRow, kSoftHsmLink}}));
    EXPECT_STREQ(g_selectedPath, kSoftHsmLink);
    ASSERT_NE(g_hModule, nullptr);
    // The loaded driver is SoftHSM2 with the test token: a session opens and the PIN logs in.
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);
}

// Registered modules come after the known drivers, and a registered file that
// is a known driver keeps its known row. A name without a directory is looked
// up in the system's module directory, as p11-kit does.
TEST_F(DriverRegistry, FollowsTheKnownDriversWithoutRepeatingThem) {
    const std::string known = drivers_.Add("eTPKCS11.so", FakeDriver::Usable);
    const std::string extra = drivers_.Add("vendor-extra.so", FakeDriver::Usable);
    WriteModule(registry_, "a-known", known);
    WriteModule(registry_, "b-extra", "vendor-extra.so");
    WriteModule(registry_, "c-softhsm", kSoftHsmLink);

    DlgScript_Command(DLG_IDCANCEL);
    char path[256] = {};
    EXPECT_EQ(PXAPI_HSM_Check(path, nullptr), -1);
    EXPECT_EQ(DlgScript_Log().rows,
              (Rows{{"eToken PRO 32K:4.55.32.0", known}, {kFakeRow, extra}, {kSoftHsmRow, kSoftHsmLink}}));
    EXPECT_EQ(g_hModule, nullptr);
    EXPECT_TRUE(drivers_.Idle(extra));
}

// Each registered module is tried as the known drivers are: the trace is the
// one of LoadHSM, Open, Close and UnloadHSM called in turn on every file, and
// Open's effects stay (the generated pair forgotten, the open result of the
// last Open, which the probe's own call answers with).
TEST_F(DriverRegistry, TriesEachModuleWithTheEffectsOfTheExports) {
    const std::vector<std::string> registered = {drivers_.Add("vendor.so", FakeDriver::Usable),
                                                 drivers_.Add("notoken.so", FakeDriver::NoToken),
                                                 drivers_.Add("broken.so", FakeDriver::NotLoadable)};
    WriteModule(registry_, "a-vendor", registered[0]);
    WriteModule(registry_, "b-notoken", registered[1]);
    WriteModule(registry_, "c-broken", registered[2]);
    std::vector<std::string> paths;
    for (const char *file : PLT_DRIVER_FILES) paths.push_back(drivers_.path(file));  // missing
    paths.insert(paths.end(), registered.begin(), registered.end());

    struct Effects {
        std::string trace;
        CK_OBJECT_HANDLE genPri;
        int openResult;
    };
    const auto record = [](const auto &attempt) {
        g_hGenPriKey = 11;
        g_openResult = 99;
        testing::internal::CaptureStderr();
        attempt();
        return Effects{testing::internal::GetCapturedStderr(), g_hGenPriKey, g_openResult};
    };
    const Effects probed = record([] { EXPECT_EQ(HSM_ProbeDrivers(), 1); });
    // Each export call starts its own open result: the last Open's is the one kept.
    int lastOpenResult = 99;
    Effects called = record([&] {
        for (const std::string &path : paths) {
            if (PXAPI_HSM_LoadHSM(path.c_str()) == 0) {
                const int opened = PXAPI_HSM_Open();
                lastOpenResult = g_openResult;
                if (opened == 0) PXAPI_HSM_Close();
            }
            PXAPI_HSM_UnloadHSM();
        }
    });
    called.openResult = lastOpenResult;
    EXPECT_EQ(probed.trace, called.trace);
    EXPECT_NE(probed.trace.find("Load Library OK\n"), std::string::npos) << probed.trace;
    EXPECT_EQ(probed.genPri, 0u);
    EXPECT_EQ(probed.genPri, called.genPri);
    EXPECT_EQ(probed.openResult, called.openResult);
    EXPECT_STREQ(g_driverTable[0].description, kFakeRow);
}

// The table has 20 rows: registered modules past them are not probed.
TEST_F(DriverRegistry, StopsWhenTheTableIsFull) {
    for (int i = 0; i < 22; ++i) {
        const std::string name = "m" + std::to_string(100 + i);
        WriteModule(registry_, name, drivers_.Add(name + ".so", FakeDriver::Usable));
    }
    DlgScript_Command(DLG_IDCANCEL);
    char path[256] = {};
    EXPECT_EQ(PXAPI_HSM_Check(path, nullptr), -1);
    ASSERT_EQ(g_driverCount, 20);
    EXPECT_EQ(DlgScript_Log().rows.size(), 20u);
    EXPECT_STREQ(g_driverTable[19].path, drivers_.path("m119.so").c_str());
}

// p11-kit's own configuration: a module registered in the user's
// configuration (~/.config/pkcs11/modules) is listed, a broken one is not;
// other modules of the machine may be listed too. p11-kit reads no user
// configuration for root, so the probe runs as nobody then.
TEST(DriverRegistryP11Kit, ListsTheModulesP11KitRegisters) {
    FakeDriverDir drivers;
    const std::string home = drivers.path("home"), modules = home + "/.config/pkcs11/modules";
    const std::string fake = drivers.Add("reviv-registered.so", FakeDriver::Usable);
    WriteModule(modules, "reviv-registered", fake);
    WriteModule(modules, "reviv-broken", drivers.Add("reviv-broken.so", FakeDriver::NotLoadable));
    std::filesystem::permissions(drivers.dir(), std::filesystem::perms::all);

    DesktopChild child({{"HOME", home}, {"P11_KIT_NO_USER_CONFIG", std::nullopt}}, [&] {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("cannot drop root");
        std::string out;
        for (const std::string &file : PLT_RegisteredModules()) out += "registered " + file + "\n";
        PLT_SetSystemDirectory(drivers.dir().c_str());
        DlgScript_Begin();
        DlgScript_Command(DLG_IDCANCEL);
        char path[256] = {};
        PXAPI_HSM_Check(path, nullptr);
        for (const auto &row : DlgScript_Log().rows) out += "row " + row[0] + "|" + row[1] + "\n";
        return out;
    });
    const std::string out = child.Wait();
    EXPECT_NE(out.find("registered " + fake + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("row ") + kFakeRow + "|" + fake + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("reviv-broken.so\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("|" + P11KitLibrary() + "\n"), std::string::npos) << "p11-kit's proxy is listed: " << out;
}

}  // namespace
