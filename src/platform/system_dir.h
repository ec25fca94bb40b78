// The directory where the system keeps its PKCS#11 modules (token drivers).
#pragma once

#include <cstddef>
#include <string>

// Copies the directory, NUL-terminated, into buf. Returns its length, or the
// size needed (terminator included) when buf is too small; 0 on failure.
unsigned PLT_GetSystemDirectory(char *buf, unsigned size);
// The system's own directory, whatever stands in for it; empty on failure.
std::string PLT_NativeSystemDirectory();

// The files of the known token drivers in this system's naming, in probing
// order, and how a directory and a file name make a path.
#ifdef _WIN32
inline constexpr const char *PLT_DRIVER_FILES[] = {"dkck201.dll", "eTPKCS11.dll"};
inline constexpr char PLT_PATH_FORMAT[] = "%s\\%s";
#else
inline constexpr const char *PLT_DRIVER_FILES[] = {"dkck201.so", "eTPKCS11.so"};
inline constexpr char PLT_PATH_FORMAT[] = "%s/%s";
#endif
