// The import and identify commands as a program of their own, for their
// tests, until the tool's command table takes them.
#include <cstdio>
#include <cstring>

#include "cli/npki_commands.h"

int main(int argc, char **argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "import")) return Cmd_Import(argc - 2, argv + 2);
    if (argc >= 2 && !std::strcmp(argv[1], "identify")) return Cmd_Identify(argc - 2, argv + 2);
    std::fprintf(stderr, "usage: %s import|identify ...\n", argv[0]);
    return 2;
}
