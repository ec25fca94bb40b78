// The token drivers registered with p11-kit (its *.module configuration).
#pragma once

#include <string>
#include <vector>

// The file of every module p11-kit's configuration registers and loads, in
// p11-kit's order, without p11-kit's own proxy module and without the same
// file twice (compared by real path).
std::vector<std::string> PLT_RegisteredModules();

// Whether two paths name the same file (after links); false when either is missing.
bool PLT_SameFile(const std::string &a, const std::string &b);
