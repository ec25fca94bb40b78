/*
 * Gives a directory fixed at compile time, which a build definition can replace.
 */
#include "platform/system_dir.h"

#ifndef REVIV_P11_MODULE_PATH
#define REVIV_P11_MODULE_PATH "/usr/lib/pkcs11"
#endif

std::string PLT_NativeSystemDirectory() { return REVIV_P11_MODULE_PATH; }
