// Token drivers from p11-kit's registry, listed after the known ones.
#pragma once

// Probes every module p11-kit registers, as the known drivers are probed, and
// appends those that work to g_driverTable from index count on; skips a file
// already listed. Returns the new count.
int HSM_ProbeRegisteredDrivers(int count);
