// reviv: command-line access to the library. One line per subcommand below.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *help;
};

const Command kCommands[] = {
    {"certinfo", Cmd_CertInfo, "[--json] FILE...   decode DER or PEM certificates"},
};

int Usage(FILE *out) {
    std::fprintf(out, "usage: reviv COMMAND [ARGS]\n");
    for (const auto &c : kCommands) std::fprintf(out, "  %s %s\n", c.name, c.help);
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage(stderr);
    if (!std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))
        return Usage(stdout);
    for (const auto &c : kCommands)
        if (!std::strcmp(argv[1], c.name)) return c.run(argc - 2, argv + 2);
    std::fprintf(stderr, "reviv: unknown command '%s'\n", argv[1]);
    return Usage(stderr);
}
