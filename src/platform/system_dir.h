// The directory where the system keeps its PKCS#11 modules (token drivers).
#pragma once

#include <cstddef>

// Copies the directory, NUL-terminated, into buf. Returns its length, or the
// size needed (terminator included) when buf is too small; 0 on failure.
unsigned PLT_GetSystemDirectory(char *buf, unsigned size);
// Tests point the probe at a directory of their own; null restores the default.
void PLT_SetSystemDirectory(const char *dir);
