// The driver probe looks in the system directory of this process's own kind:
// on 64-bit Windows a 64-bit process sees the 64-bit system DLLs there, and
// a 32-bit one (redirected to SysWOW64) the 32-bit ones.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/system_dir.h"

namespace {

// The Machine field of a PE file's header, or 0 when it is no PE file.
WORD FileMachine(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    IMAGE_DOS_HEADER dos{};
    if (!in.read(reinterpret_cast<char *>(&dos), sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return 0;
    in.seekg(dos.e_lfanew);
    std::uint32_t signature = 0;
    IMAGE_FILE_HEADER file{};
    if (!in.read(reinterpret_cast<char *>(&signature), sizeof signature) || signature != IMAGE_NT_SIGNATURE) return 0;
    if (!in.read(reinterpret_cast<char *>(&file), sizeof file)) return 0;
    return file.Machine;
}

#ifdef _WIN64
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
#endif

TEST(SystemDirectory, HoldsTheSystemDllsOfThisProcessor) {
    char dir[256] = {};
    const unsigned length = PLT_GetSystemDirectory(dir, sizeof dir);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof dir);
    for (const char *dll : {"kernel32.dll", "user32.dll"})
        EXPECT_EQ(FileMachine(std::string(dir) + "\\" + dll), kMachine) << dir << "\\" << dll;
}

}  // namespace
