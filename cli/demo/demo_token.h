// A throwaway SoftHSM2 token in a directory of its own.
#pragma once

#include <string>

struct DemoToken {
    std::string dir;      // holds softhsm2.conf and tokens/
    std::string module;   // the SoftHSM2 module
    std::string userPin;  // random, never printed
    bool keep = false;
};

// Makes the directory (a new temporary one when dir is empty), its
// configuration, points SOFTHSM2_CONF at it and initialises a token with
// random PINs through the module itself. Returns an error text, empty on success.
std::string DemoToken_Create(DemoToken &token, const std::string &dir, const std::string &label);
// Removes the directory unless the token is kept; a kept one gets its PIN in
// DIR/user-pin (readable by the owner only).
void DemoToken_Finish(const DemoToken &token);
