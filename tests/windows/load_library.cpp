// load_library PATH: loads the DLL at PATH into this process and exits with 0
// when it loaded, with LoadLibrary's error code when it did not. The 64-bit
// tests run the 32-bit build of it to load a 64-bit DLL into a 32-bit process.
#include <windows.h>

int main(int argc, char **argv) {
    if (argc != 2) return ERROR_INVALID_PARAMETER;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) return static_cast<int>(GetLastError());
    FreeLibrary(module);
    return 0;
}
