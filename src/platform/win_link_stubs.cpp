// Link stand-ins for the Windows build, in place of the POSIX-only module
// loader, message texts and terminal dialogs until their Win32 versions
// exist. Each refuses: no driver loads, no dialog shows, texts are empty.
// Nothing here is meant to ship; the export tables of REVIV.dll can be
// checked with it.
#include "platform/dialog.h"
#include "platform/messages.h"
#include "platform/module_loader.h"

PLT_MODULE PLT_LoadLibrary(const char *) { return nullptr; }
void *PLT_GetProcAddress(PLT_MODULE, const char *) { return nullptr; }
void PLT_FreeLibrary(PLT_MODULE) {}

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
