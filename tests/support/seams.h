// Where tests point the library instead of the system: setters over the
// library's overrides, linked into the tests alone (never into the library).
#pragma once

struct DLG_BACKEND;

// The backend dialogs use from now on; null restores the system's own.
void Dlg_SetBackend(const DLG_BACKEND *backend);

// Forgets the slot the tool chose for Open (REVIV_ChooseSlot): the library's
// own rule again, as after UnloadHSM.
void HSM_ForgetSlotChoice();

// The directory of token drivers the probe looks in; null restores the system's.
void PLT_SetSystemDirectory(const char *dir);
#ifndef _WIN32
// A directory of *.module files read instead of p11-kit's configuration (their
// "module:" lines, names relative to the driver directory); null restores p11-kit's.
void PLT_SetModuleRegistryDir(const char *dir);
// The terminal a text-mode pinentry is to use (a pty); null restores the
// process's controlling terminal.
void Dlg_SetPinentryTty(const char *ttyName);
#endif
