/*
 * Setters that write straight to the library's process-wide globals, so a test that sets an
 * override must undo it itself.
 */
#include "support/seams.h"

#include "api/state.h"
#include "dialog/dialog.h"
#include "platform/path_override.h"
#ifndef _WIN32
#include "dialog/dialog_pinentry_tty.h"
#endif

namespace {
void Set(PLT_PATH_OVERRIDE &override, const char *path) {
    // The flag tells null from an empty path: both store "", but only null leaves set false.
    override.set = path != nullptr;
    override.path = path ? path : "";
}
}  // namespace

void HSM_ForgetSlotChoice() { g_slotChoice = {}; }
void Dlg_SetBackend(const DLG_BACKEND *backend) { g_dialogBackendOverride = backend; }
void PLT_SetSystemDirectory(const char *dir) { Set(g_systemDirOverride, dir); }
#ifndef _WIN32
void PLT_SetModuleRegistryDir(const char *dir) { Set(g_moduleRegistryOverride, dir); }
void Dlg_SetPinentryTty(const char *ttyName) { Set(g_pinentryTtyOverride, ttyName); }
#endif
