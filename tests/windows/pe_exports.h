// Export and import tables of loaded modules, read from their images in memory.
#pragma once

#include <windows.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

// The headers of this program's own kind (IMAGE_NT_HEADERS64 on x64).
inline const IMAGE_NT_HEADERS *PeHeaders(HMODULE module) {
    // A module handle is the address where the image is mapped, so offsets stored in the image can
    // be added to it directly. The handle must be that of a loaded module; null is not checked
    // for.
    auto *base = reinterpret_cast<const unsigned char *>(module);
    return reinterpret_cast<const IMAGE_NT_HEADERS *>(base +
                                                      reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
}

inline const IMAGE_DATA_DIRECTORY &PeDirectory(HMODULE module, int entry) {
    // The reference points into the image and is valid only while the module stays loaded. The
    // entry is not range-checked.
    return PeHeaders(module)->OptionalHeader.DataDirectory[entry];
}

inline WORD PeMachine(HMODULE module) { return PeHeaders(module)->FileHeader.Machine; }

inline std::set<std::string> PeExportNames(HMODULE module) {
    std::set<std::string> names;
    auto *base = reinterpret_cast<const unsigned char *>(module);
    const IMAGE_DATA_DIRECTORY &dir = PeDirectory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    // Address 0 means there is no such table; going on would read the image's own headers as one.
    if (dir.VirtualAddress == 0) return names;
    auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    auto *nameRvas = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    // Counts names, not functions, so exports by ordinal alone are left out. The strings are
    // copied and outlive the module.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(reinterpret_cast<const char *>(base + nameRvas[i]));
    return names;
}

inline std::string PeUpper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The DLLs a loaded module imports from, in capitals.
inline std::set<std::string> PeImportedDlls(HMODULE module) {
    std::set<std::string> dlls;
    auto *base = reinterpret_cast<const unsigned char *>(module);
    const IMAGE_DATA_DIRECTORY &dir = PeDirectory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (dir.VirtualAddress == 0) return dlls;
    // The table carries no count here; a descriptor with a zero name ends it.
    for (auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); d->Name != 0; ++d)
        dlls.insert(PeUpper(reinterpret_cast<const char *>(base + d->Name)));
    return dlls;
}

// What a loaded module imports by name from one DLL: each name with the
// address the loader bound it to.
inline std::map<std::string, FARPROC> PeImportsFrom(HMODULE module, const std::string &dll) {
    std::map<std::string, FARPROC> bound;
    auto *base = reinterpret_cast<const unsigned char *>(module);
    const IMAGE_DATA_DIRECTORY &dir = PeDirectory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (dir.VirtualAddress == 0) return bound;
    for (auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); d->Name != 0; ++d) {
        // Compared in capitals because Windows ignores case in DLL names. The loop goes on after a
        // match, so several descriptors for one DLL are merged.
        if (PeUpper(reinterpret_cast<const char *>(base + d->Name)) != PeUpper(dll)) continue;
        // Two parallel arrays: this one keeps the names, while the loader overwrites the other
        // with the bound addresses.
        auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        auto *slots = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name to read. Both pointers still advance, so names and
            // slots stay paired.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            bound[reinterpret_cast<const char *>(byName->Name)] = reinterpret_cast<FARPROC>(slots->u1.Function);
        }
    }
    return bound;
}
