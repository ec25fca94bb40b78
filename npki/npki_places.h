// The places where this system's Korean certificate software keeps the NPKI
// certificate folders: ~/NPKI on Linux; on Windows
// %USERPROFILE%\AppData\LocalLow\NPKI and the NPKI folder of a removable drive.
#pragma once

#include <string>
#include <vector>

// The user's own place ($HOME/NPKI, or %USERPROFILE%\AppData\LocalLow\NPKI on
// Windows); empty when the variable is not set.
std::string NPKI_HomeRoot();

// The places to look in, the user's own first (when known), then on Windows
// X:\NPKI of each removable drive that has one, in drive order.
std::vector<std::string> NPKI_Places();
