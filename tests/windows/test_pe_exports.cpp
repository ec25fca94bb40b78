// REVIV.dll and RUDOZ.dll export each function twice on x86, under its
// decorated __stdcall name and its plain name, and nothing else (on x64, with
// no decoration, the plain names alone); the import libraries
// bind callers of the headers to those exports; the fake module exports only
// its entry point and its control functions.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pe_exports.h"
#include "reviv.h"
#include "rudoz.h"

namespace {

struct Export {
    const char *name;
    int argumentBytes;  // 4 per pointer or int on x86, where the name carries them
};

const std::vector<Export> kReviv = {
    {"PXAPI_HSM_Init", 0},
    {"PXAPI_HSM_Check", 8},
    {"PXAPI_HSM_IsSelectedBioHSM", 0},
    {"PXAPI_HSM_InitBioHSM", 0},
    {"PXAPI_HSM_LoadHSM", 4},
    {"PXAPI_HSM_UnloadHSM", 0},
    {"PXAPI_HSM_Open", 0},
    {"PXAPI_HSM_Close", 0},
    {"PXAPI_HSM_Login", 4},
    {"PXAPI_HSM_Logout", 0},
    {"PXAPI_HSM_GetSpaceInfo", 16},
    {"PXAPI_HSM_GetDnList", 4},
    {"PXAPI_HSM_GenKeyPair", 16},
    {"PXAPI_HSM_SetKeyUse", 8},
    {"PXAPI_HSM_ComputeSign", 12},
    {"PXAPI_HSM_VerifySign", 12},
    {"PXAPI_HSM_PutInfo", 16},
    {"PXAPI_HSM_PutInfoFromSKID", 16},
    {"PXAPI_HSM_DeleteHSMInfo", 8},
    {"PXAPI_HSM_DeleteHSMInfoFromSKID", 12},
    {"PXAPI_HSM_GetData", 12},
};

const std::vector<Export> kRudoz = {
    {"PX_malloc", 4}, {"PX_calloc", 8}, {"PX_free", 4}, {"PXAPI_BIN_Set", 12}, {"PXAPI_BIN_Reset", 4},
};

#ifdef _WIN64
constexpr bool kDecorated = false;
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr bool kDecorated = true;
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
#endif

std::string Decorated(const Export &e) { return "_" + std::string(e.name) + "@" + std::to_string(e.argumentBytes); }

}  // namespace

// Calls every function of the tables, so that this program imports them all
// through the import libraries. Never run; external, so that it stays.
void CallEverything() {
    PX_BIN bin{};
    PXAPI_HSM_Init();
    PXAPI_HSM_Check(nullptr, nullptr);
    PXAPI_HSM_IsSelectedBioHSM();
    PXAPI_HSM_InitBioHSM();
    PXAPI_HSM_LoadHSM(nullptr);
    PXAPI_HSM_UnloadHSM();
    PXAPI_HSM_Open();
    PXAPI_HSM_Close();
    PXAPI_HSM_Login(nullptr);
    PXAPI_HSM_Logout();
    PXAPI_HSM_GetSpaceInfo(nullptr, nullptr, nullptr, nullptr);
    PXAPI_HSM_GetDnList(nullptr);
    PXAPI_HSM_GenKeyPair(0, 0, nullptr, nullptr);
    PXAPI_HSM_SetKeyUse(nullptr, 0);
    PXAPI_HSM_ComputeSign(nullptr, nullptr, nullptr);
    PXAPI_HSM_VerifySign(nullptr, nullptr, nullptr);
    PXAPI_HSM_PutInfo(nullptr, nullptr, nullptr, 0);
    PXAPI_HSM_PutInfoFromSKID(nullptr, nullptr, nullptr, 0);
    PXAPI_HSM_DeleteHSMInfo(nullptr, 0);
    PXAPI_HSM_DeleteHSMInfoFromSKID(nullptr, 0, 0);
    PXAPI_HSM_GetData(nullptr, nullptr, nullptr);
    PX_free(PX_calloc(1, 1));
    PX_free(PX_malloc(1));
    PXAPI_BIN_Set(&bin, nullptr, 0);
    PXAPI_BIN_Reset(&bin);
}

namespace {

void ExpectExactly(const char *dll, const std::vector<Export> &table) {
    HMODULE module = GetModuleHandleA(dll);
    ASSERT_NE(module, nullptr) << dll << " is not loaded";
    // The import library binds each call of the header to the plain export.
    std::map<std::string, FARPROC> imports = PeImportsFrom(GetModuleHandleA(nullptr), dll);
    EXPECT_EQ(imports.size(), table.size()) << dll;
    std::set<std::string> expected;
    for (const Export &e : table) {
        expected.insert(e.name);
        if (kDecorated) expected.insert(Decorated(e));
    }
    EXPECT_EQ(PeExportNames(module), expected) << dll;
    for (const Export &e : table) {
        FARPROC plain = GetProcAddress(module, e.name);
        ASSERT_NE(plain, nullptr) << e.name;
        EXPECT_EQ(GetProcAddress(module, Decorated(e).c_str()), kDecorated ? plain : nullptr) << Decorated(e);
        EXPECT_EQ(imports[e.name], plain) << e.name << " through the import library";
    }
}

TEST(PeExports, RevivExportsTheApiUnderItsNames) { ExpectExactly("REVIV.dll", kReviv); }

TEST(PeExports, RudozExportsTheBufferServicesUnderItsNames) { ExpectExactly("RUDOZ.dll", kRudoz); }

// Each DLL is built for the processor of the program that loads it.
TEST(PeExports, DllsAreBuiltForThisProcessor) {
    for (const char *dll : {"REVIV.dll", "RUDOZ.dll"}) {
        HMODULE module = GetModuleHandleA(dll);
        ASSERT_NE(module, nullptr) << dll;
        EXPECT_EQ(PeMachine(module), kMachine) << dll;
    }
}

// Linked with -static: no MinGW runtime DLL is needed beside them.
TEST(PeExports, DllsImportOnlyWindowsOwnDlls) {
    const std::set<std::string> windows = {"KERNEL32.DLL", "MSVCRT.DLL",   "USER32.DLL",  "GDI32.DLL",
                                           "ADVAPI32.DLL", "CRYPT32.DLL",  "WS2_32.DLL",  "BCRYPT.DLL",
                                           "COMCTL32.DLL", "COMDLG32.DLL", "SHELL32.DLL", "OLE32.DLL"};
    for (const char *dll : {"REVIV.dll", "RUDOZ.dll"}) {
        HMODULE module = GetModuleHandleA(dll);
        ASSERT_NE(module, nullptr) << dll;
        for (const std::string &name : PeImportedDlls(module))
            EXPECT_TRUE(windows.count(name) == 1 || name == "RUDOZ.DLL") << dll << " imports " << name;
    }
}

TEST(PeExports, FakeModuleExportsItsEntryPointAndControlsOnly) {
    HMODULE module = LoadLibraryExA(FAKEP11_MODULE_PATH, nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(module, nullptr) << FAKEP11_MODULE_PATH;
    std::set<std::string> names = PeExportNames(module);
    EXPECT_EQ(names.count("C_GetFunctionList"), 1u);
    EXPECT_EQ(names.count("fake_reset"), 1u);
    for (const std::string &name : names)
        EXPECT_TRUE(name == "C_GetFunctionList" || name.rfind("fake_", 0) == 0) << "stray export " << name;
    FreeLibrary(module);
}

}  // namespace
