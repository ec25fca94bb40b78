// Clearing memory that held a secret, in a way the compiler cannot drop.
#pragma once

#include <cstddef>

void PLT_Wipe(void *data, std::size_t size);
