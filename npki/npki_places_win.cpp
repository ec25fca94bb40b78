#include "npki_places.h"

#include <windows.h>

#include <filesystem>

#include "npki_path.h"

namespace fs = std::filesystem;

namespace {

// A variable of the environment in UTF-16: the profile's path may hold
// Hangul, which the ANSI form could lose.
std::wstring EnvironmentVariable(const wchar_t *name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
    if (n == 0 || n >= size) return {};
    value.resize(n);
    return value;
}

// Whether X:\NPKI is a folder. A drive without its medium (an empty card
// reader) answers no, with no system message box asking for a disk.
bool RemovableHasNpki(char letter) {
    const char root[] = {letter, ':', '\\', '\0'};
    if (GetDriveTypeA(root) != DRIVE_REMOVABLE) return false;
    const char folder[] = {letter, ':', '\\', 'N', 'P', 'K', 'I', '\0'};
    DWORD previous = 0;
    const BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    const DWORD attributes = GetFileAttributesA(folder);
    if (quiet) SetThreadErrorMode(previous, nullptr);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string NPKI_HomeRoot() {
    const std::wstring profile = EnvironmentVariable(L"USERPROFILE");
    if (profile.empty()) return {};
    try {
        return NPKI_PathText(fs::path(profile) / L"AppData" / L"LocalLow" / L"NPKI");
    } catch (const std::exception &) {
        return {};  // a name UTF-8 cannot hold (a lone surrogate)
    }
}

std::vector<std::string> NPKI_Places() {
    std::vector<std::string> places;
    if (std::string home = NPKI_HomeRoot(); !home.empty()) places.push_back(std::move(home));
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        const char letter = static_cast<char>('A' + i);
        if ((drives & (1u << i)) != 0 && RemovableHasNpki(letter)) places.push_back(std::string(1, letter) + ":\\NPKI");
    }
    return places;
}
