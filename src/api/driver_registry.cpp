/*
 * Appends p11-kit's modules to the driver table, where count is both the number of filled entries
 * and the next free index.
 */
#include "api/driver_registry.h"

#include <iterator>
#include <string>

#include "api/driver_probe.h"
#include "api/state.h"
#include "platform/module_registry.h"
#include "reviv.h"

namespace {

bool Listed(const std::string &path, int count) {
    for (int i = 0; i < count; ++i)
        if (path == g_driverTable[i].path || PLT_SameFile(path, g_driverTable[i].path)) return true;
    return false;
}

}  // namespace

int HSM_ProbeRegisteredDrivers(int count) {
    for (const std::string &path : PLT_RegisteredModules()) {
        if (count >= static_cast<int>(std::size(g_driverTable))) break;
        if (path.size() >= sizeof g_driverTable[0].path || Listed(path, count)) continue;
        // A failed probe leaves count alone, so the next module reuses the entry and the table has
        // no gaps.
        if (HSM_ProbeDriver(path.c_str(), nullptr, g_driverTable[count])) ++count;
    }
    return count;
}
