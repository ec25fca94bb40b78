// Link stand-ins for the Windows build, in place of the POSIX-only module
// loader, message texts and terminal dialogs until their Win32 versions
// exist. The loader is the plain Win32 one; the rest refuses: no dialog
// shows, texts are empty. Nothing here is meant to ship; REVIV.dll's export
// tables and its session cycle on a token can be checked with it.
#include <windows.h>

#include "platform/dialog.h"
#include "platform/messages.h"
#include "platform/module_loader.h"

PLT_MODULE PLT_LoadLibrary(const char *path) {
    if (path == nullptr || *path == '\0') return nullptr;
    return LoadLibraryA(path);
}

void *PLT_GetProcAddress(PLT_MODULE module, const char *name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void PLT_FreeLibrary(PLT_MODULE module) {
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

const char *MEDIA_MSG(int) { return ""; }
const char *DLG_MSG(int) { return ""; }
bool PLT_LocaleIsKorean() { return false; }
const char *PLT_ToLocale(const char *utf8) { return utf8; }

namespace {
intptr_t NoRun(HDLG) { return -1; }
int NoMessageBox(HDLG, const char *, const char *, unsigned) { return DLG_IDOK; }
int NoOpenFileName(const char *, const char *, char *, unsigned) { return 0; }
int NoShellOpen(const char *) { return -1; }
constexpr DLG_BACKEND kNone = {NoRun, NoMessageBox, NoOpenFileName, NoShellOpen};
}  // namespace

const DLG_BACKEND *Dlg_TerminalBackend() { return &kNone; }
