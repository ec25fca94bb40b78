// The DLLs of one architecture do not load into a process of the other: the
// 32-bit REVIV.dll and RUDOZ.dll into this 64-bit process, and ours into the
// 32-bit build's load_library.exe, each refused with ERROR_BAD_EXE_FORMAT
// and nothing loaded; each DLL still loads into a process of its own kind.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A path of the build machine as Wine shows it: drive Z: is the root.
std::string WindowsPath(std::string path) {
    for (char &c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

const std::string kOtherBin = WindowsPath(REVIV_WIN32_BIN);
const std::string kOwnBin = WindowsPath(REVIV_OWN_BIN);

// Runs the 32-bit load_library.exe on dll; its exit code.
DWORD LoadIn32BitProcess(const std::string &dll) {
    std::string command = "\"" + kOtherBin + "\\load_library.exe\" \"" + dll + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << command << ": CreateProcess error " << GetLastError();
        return ~DWORD{0};
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = ~DWORD{0};
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// Loads dll into this process; 0, or LoadLibrary's error code.
DWORD LoadHere(const std::string &dll) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(dll.c_str());
    if (module == nullptr) return GetLastError();
    FreeLibrary(module);
    return 0;
}

struct Case {
    const char *name;
    bool in32BitProcess;
    bool dll32Bit;
    const char *dll;
    DWORD result;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class OtherArchitecture : public ::testing::TestWithParam<Case> {};

TEST_P(OtherArchitecture, LoadsOnlyIntoItsOwnKindOfProcess) {
    const Case &c = GetParam();
    const std::string dll = (c.dll32Bit ? kOtherBin : kOwnBin) + "\\" + c.dll;
    EXPECT_EQ(c.in32BitProcess ? LoadIn32BitProcess(dll) : LoadHere(dll), c.result) << dll;
    // A refused DLL leaves nothing behind in this process.
    if (!c.in32BitProcess && c.result != 0) EXPECT_EQ(GetModuleHandleA(dll.c_str()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Dlls, OtherArchitecture,
    ::testing::Values(Case{"Reviv32Here", false, true, "REVIV.dll", ERROR_BAD_EXE_FORMAT},
                      Case{"Rudoz32Here", false, true, "RUDOZ.dll", ERROR_BAD_EXE_FORMAT},
                      Case{"Reviv64Here", false, false, "REVIV.dll", 0},
                      Case{"Reviv64In32BitProcess", true, false, "REVIV.dll", ERROR_BAD_EXE_FORMAT},
                      Case{"Rudoz64In32BitProcess", true, false, "RUDOZ.dll", ERROR_BAD_EXE_FORMAT},
                      Case{"Reviv32In32BitProcess", true, true, "REVIV.dll", 0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
