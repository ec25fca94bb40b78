// Clearing memory that held a secret, in a way the compiler cannot drop.
#pragma once

#include <cstddef>
#include <string>

void PLT_Wipe(void *data, std::size_t size);

// Wipes the whole room of s, not only its text, and empties it: for every
// string that ever held a PIN. The room is kept, so refilling s in place
// leaves no copy in a released block.
inline void PLT_WipeString(std::string &s) {
    s.resize(s.capacity());
    PLT_Wipe(s.data(), s.size());
    s.clear();
}
