// The commands the Windows build leaves out.
#include <cstdio>

#include "commands.h"

int Cmd_Demo(int, char **) {
    std::fputs("reviv: demo needs SoftHSM2 and the openssl tools of a Linux system; the Windows build has no demo\n",
               stderr);
    return 2;
}
